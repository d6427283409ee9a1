#pragma once

#include "api/JsonFwd.h"

#include <QString>

// One membership plan as the service offers it. Missing fields take their defaults; a price
// or average sent as a numeric text is read as that number, anything else that is not a
// number counts as missing.
struct PlanProduct
{
    QString label; // the plan's key, sent with the order
    QString value; // the plan's title, capped for showing (api::shown_text)
    double price = 0;
    double average = 0; // yuan per day

    static PlanProduct from_json(const Json &record);

    bool is_quarter() const;
    // "¥30", "¥19.9"
    QString price_text() const;
    // "1元/天", "0.50元/天"
    QString per_day_text() const;
    // The order's money: always two decimals ("30.00", "19.90").
    QString money_text() const;
};
