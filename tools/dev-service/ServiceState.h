#pragma once

#include "Reply.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devservice {

// Every account, login, mailed code and payment order of the service, in memory. Each public
// call is one whole transaction under the lock, since the HTTP server answers on several
// threads. Calls that need a login take the bearer token and answer 410 without a valid one.
class ServiceState
{
public:
    using Clock = std::chrono::system_clock;
    // Delivers a verification code; the development service prints it instead of mailing it.
    // Called under the state's lock, so deliveries never overlap.
    using CodeMailer = std::function<void(const std::string &email, const std::string &code)>;

    struct Settings
    {
        std::chrono::seconds code_interval{60}; // least time between two codes to one address
        std::string pay_page_prefix;            // the trade number is appended to it
        bool qr_orders = false;                 // offer the pay page as "qrcode", not "payurl"
    };

    struct OrderRequest
    {
        std::string money;
        std::string label;
        std::string pay_type;
    };

    // What the pay page shows of an order.
    struct OrderView
    {
        std::string trade_no;
        std::string plan;
        std::string money;
        std::string pay_type;
        bool paid = false;
    };

    static constexpr size_t MAX_DEVICES = 5;
    static constexpr std::chrono::minutes FREE_VIP{30};
    static constexpr std::chrono::minutes CODE_LIFETIME{10};
    static constexpr int MAX_CODE_FAILURES = 5;

    ServiceState(Settings settings, CodeMailer mailer);

    Reply create_guest(const std::string &device);
    Reply send_code(const std::string &email, const std::string &code_type,
                    const std::string &token);
    Reply login_email(const std::string &email, const std::string &code, const std::string &device);
    Reply user(const std::string &token) const;
    Reply claim_vip(const std::string &token);
    // 200 when the token may read service data such as the node list.
    Reply authorize(const std::string &token) const;
    Reply create_order(const std::string &token, const OrderRequest &request);
    Reply query_order(const std::string &token, const std::string &trade_no) const;
    std::optional<OrderView> order(const std::string &trade_no) const;
    // Marks the order paid and extends its owner's membership, once.
    Reply pay_order(const std::string &trade_no);
    Reply bind_email(const std::string &token, const std::string &email, const std::string &code);
    Reply lift_device(const std::string &token, const std::string &device);

private:
    struct Account
    {
        std::string uuid;
        std::string username;
        std::string email; // empty while none is bound
        std::optional<Clock::time_point> vip_until;
        std::vector<std::string> login_devices;
        std::string register_device;
        bool already_free_vip = false;
    };

    // One login: the account and the device it was made on. A lifted login may still read the
    // profile, so that the client learns that it has been logged out, but nothing else.
    struct Login
    {
        std::string uuid;
        std::string device;
        bool lifted = false;
    };

    struct PendingCode
    {
        std::string code;
        std::string owner; // the binding account for "bound" codes
        Clock::time_point expires;
        int failures = 0;
    };

    struct Order
    {
        std::string trade_no;
        std::string owner;
        std::string label;
        std::string money;
        std::string pay_type;
        std::string page_url;
        bool paid = false;
    };

    const Login *_login_for(const std::string &token, bool allow_lifted) const;
    const Account *_account_for(const std::string &token, bool allow_lifted) const;
    Account *_account_for(const std::string &token);
    Account *_account_by_email(const std::string &email);
    std::string _open_login(const Account &account, const std::string &device);
    bool _check_code(const std::string &code_type, const std::string &email,
                     const std::string &code, const std::string &owner);
    void _consume_code(const std::string &code_type, const std::string &email);
    Json _user_json(const Account &account) const;
    Json _order_json(const Order &order) const;

    const Settings _settings;
    const CodeMailer _mailer;
    mutable std::mutex _mutex;
    std::map<std::string, Account> _accounts;                 // by uuid
    std::map<std::string, Login> _logins;                     // by token
    std::map<std::string, PendingCode> _codes;                // by code type and address
    std::map<std::string, Clock::time_point> _last_code_sent; // by address
    std::map<std::string, Order> _orders;                     // by trade number
    long _next_username = 10000001;
};

} // namespace devservice
