#pragma once

#include "ServiceState.h"

#include <string>

namespace devservice {

// The stand-in for a payment provider's page: the order and, while it is unpaid, a button
// that posts back to the same address and marks it paid.
std::string pay_page_html(const ServiceState::OrderView &order);
std::string missing_order_html();

} // namespace devservice
