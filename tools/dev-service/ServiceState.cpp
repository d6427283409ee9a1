/*
 * Keeps accounts, logins, pending codes and orders in memory and applies the rules of the account
 * service to them. A login token leads to a Login, which names an account by uuid; an order names
 * its owner the same way, so records refer to each other by key and not by pointer. Each public
 * call takes _mutex while it touches this data. The private helpers take no lock: they expect the
 * caller to hold it, and since the mutex is not recursive, a public method must not call another.
 */
#include "ServiceState.h"

#include "Plans.h"
#include "Random.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace devservice {
namespace {

const char EXPIRED_LOGIN[] = "登录已过期，请重新登录";
const char BAD_EMAIL[] = "邮箱格式不正确";

std::string iso_utc(ServiceState::Clock::time_point when)
{
    const std::time_t t = ServiceState::Clock::to_time_t(when);
    std::tm tm{};
    // gmtime_r fills a local struct, whereas gmtime would share one buffer between threads.
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::string trim(const std::string &text)
{
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    const auto begin = std::find_if_not(text.begin(), text.end(), space);
    // Searching from the back and calling base() gives the position just after the last visible
    // character. Text of spaces alone makes begin reach the end, and the result is empty.
    const auto end = std::find_if_not(text.rbegin(), text.rend(), space).base();
    return begin < end ? std::string(begin, end) : std::string();
}

// Addresses are compared without regard to case, so "A@b.c" and "a@b.c" are one account.
std::optional<std::string> normalise_email(const std::string &email)
{
    std::string out = trim(email);
    const size_t at = out.find('@');
    const bool well_formed = at != std::string::npos && at > 0 && at + 1 < out.size() &&
                             out.find('@', at + 1) == std::string::npos &&
                             std::none_of(out.begin(), out.end(), [](unsigned char c) {
                                 return std::isspace(c) || std::iscntrl(c);
                             });
    if (!well_formed)
        return std::nullopt;
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string code_key(const std::string &code_type, const std::string &email)
{
    // Login and binding codes for one address are separate entries. The newline cannot occur in a
    // normalised address, so two pairs never share a key.
    return code_type + '\n' + email;
}

// Memberships stack: time bought while one runs is added to its end.
void extend_membership(std::optional<ServiceState::Clock::time_point> &vip_until,
                       ServiceState::Clock::duration length)
{
    const auto now = ServiceState::Clock::now();
    // With 5 days left, 7 more end 12 days from now; a membership that has run out starts afresh
    // from now, so the gap is not charged.
    const auto start = vip_until && *vip_until > now ? *vip_until : now;
    vip_until = start + length;
}

bool money_matches(const std::string &money, double price)
{
    // strtod on an empty string returns 0 and leaves end at the terminator, which would look like
    // a valid number.
    if (money.empty())
        return false;
    char *end = nullptr;
    const double value = std::strtod(money.c_str(), &end);
    // The whole text has to be a number within half a cent of the price: "9.90" matches 9.9,
    // "9.91" and "9.9 yuan" do not.
    return *end == '\0' && std::fabs(value - price) < 0.005;
}

bool contains(const std::vector<std::string> &list, const std::string &item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

} // namespace

ServiceState::ServiceState(Settings settings, CodeMailer mailer)
    : _settings(std::move(settings)), _mailer(std::move(mailer))
{}

Reply ServiceState::create_guest(const std::string &device)
{
    if (device.empty())
        return Reply::fail(400, "缺少设备标识");
    const std::lock_guard<std::mutex> lock(_mutex);
    Account account;
    account.uuid = random_uuid();
    account.username = std::to_string(_next_username++);
    account.login_devices = {device};
    account.register_device = device;
    // The map entry's key is built before its value, so uuid is copied before the account is moved
    // from. After this line only stored may be used, not account.
    const Account &stored = _accounts.emplace(account.uuid, std::move(account)).first->second;
    return Reply::ok("游客登录成功", Json{{"encrypted_token", _open_login(stored, device)}});
}

Reply ServiceState::send_code(const std::string &email, const std::string &code_type,
                              const std::string &token)
{
    const std::optional<std::string> address = normalise_email(email);
    if (!address)
        return Reply::fail(400, BAD_EMAIL);
    if (code_type != "login" && code_type != "bound")
        return Reply::fail(400, "验证码类型错误");

    const std::lock_guard<std::mutex> lock(_mutex);
    std::string owner;
    // A binding code belongs to the account that asked for it, so it needs a live login. For login
    // codes the owner stays empty.
    if (code_type == "bound") {
        const Account *account = _account_for(token, false);
        if (!account)
            return Reply::fail(410, EXPIRED_LOGIN);
        owner = account->uuid;
    }
    const auto now = Clock::now();
    // The interval counts per address and not per type, so a login code also delays a binding code
    // to the same address.
    const auto last = _last_code_sent.find(*address);
    if (last != _last_code_sent.end() && now - last->second < _settings.code_interval)
        return Reply::fail(429, "发送过于频繁，请稍后再试");

    const std::string code = random_digits(6);
    // A new code replaces the pending one of the same type, along with its failure count.
    _codes[code_key(code_type, *address)] = PendingCode{code, owner, now + CODE_LIFETIME};
    _last_code_sent[*address] = now;
    // Runs with the mutex held, so the mailer must not call back into this object.
    _mailer(*address, code);
    return Reply::ok("验证码已发送");
}

Reply ServiceState::login_email(const std::string &email, const std::string &code,
                                const std::string &device)
{
    if (device.empty())
        return Reply::fail(400, "缺少设备标识");
    const std::optional<std::string> address = normalise_email(email);
    if (!address)
        return Reply::fail(400, BAD_EMAIL);

    const std::lock_guard<std::mutex> lock(_mutex);
    if (!_check_code("login", *address, trim(code), std::string()))
        return Reply::fail(404, "验证码错误");
    Account *account = _account_by_email(*address);
    if (!account)
        return Reply::fail(410, "账号不存在，请先绑定邮箱");
    // A device already on the list may log in again even when the list is full, since it takes no
    // new place.
    const bool known_device = contains(account->login_devices, device);
    if (!known_device && account->login_devices.size() >= MAX_DEVICES)
        return Reply::fail(401, "登录设备已达上限，请先下线其他设备");

    // The code stays valid after a refusal, so the user can retry once a device is freed.
    _consume_code("login", *address);
    if (!known_device)
        account->login_devices.push_back(device);
    return Reply::ok("登录成功", Json{{"encrypted_token", _open_login(*account, device)}});
}

Reply ServiceState::user(const std::string &token) const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    // A lifted login may still read the account here, the one place that allows it, while other
    // calls that need a login answer 410.
    const Account *account = _account_for(token, true);
    if (!account)
        return Reply::fail(410, EXPIRED_LOGIN);
    return Reply::with_data("success", _user_json(*account));
}

Reply ServiceState::claim_vip(const std::string &token)
{
    const std::lock_guard<std::mutex> lock(_mutex);
    Account *account = _account_for(token);
    if (!account)
        return Reply::fail(410, EXPIRED_LOGIN);
    if (account->already_free_vip)
        return Reply::fail(400, "已领取过免费会员");
    account->already_free_vip = true;
    extend_membership(account->vip_until, FREE_VIP);
    return Reply::with_data("领取成功", Json{{"vip_timer", iso_utc(*account->vip_until)}});
}

Reply ServiceState::authorize(const std::string &token) const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    return _account_for(token, false) ? Reply::ok("success") : Reply::fail(410, EXPIRED_LOGIN);
}

Reply ServiceState::create_order(const std::string &token, const OrderRequest &request)
{
    const std::lock_guard<std::mutex> lock(_mutex);
    const Account *account = _account_for(token);
    if (!account)
        return Reply::fail(410, EXPIRED_LOGIN);
    const Plan *plan = find_plan(request.label);
    if (!plan)
        return Reply::fail(400, "套餐不存在");
    if (request.pay_type != "wxpay" && request.pay_type != "alipay")
        return Reply::fail(400, "不支持的支付方式");
    if (!money_matches(request.money, plan->price))
        return Reply::fail(400, "订单金额与套餐价格不符");

    Order order;
    order.trade_no = "TV" + random_digits(18);
    order.owner = account->uuid;
    order.label = plan->label;
    // The client's own spelling is kept, so an order placed with "9.90" reports "9.90" and not
    // 9.9.
    order.money = request.money;
    order.pay_type = request.pay_type;
    order.page_url = _settings.pay_page_prefix + order.trade_no;
    const Order &stored = _orders.emplace(order.trade_no, std::move(order)).first->second;
    return Reply::with_data("订单已创建", _order_json(stored));
}

Reply ServiceState::query_order(const std::string &token, const std::string &trade_no) const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    const Account *account = _account_for(token, false);
    if (!account)
        return Reply::fail(410, EXPIRED_LOGIN);
    const auto it = _orders.find(trade_no);
    // Another account's order is reported as missing, not as someone else's.
    if (it == _orders.end() || it->second.owner != account->uuid)
        return Reply::fail(404, "订单不存在");
    if (!it->second.paid)
        return Reply::fail(402, "订单未支付");
    return Reply::with_data("支付成功", _order_json(it->second));
}

std::optional<ServiceState::OrderView> ServiceState::order(const std::string &trade_no) const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _orders.find(trade_no);
    if (it == _orders.end())
        return std::nullopt;
    const Order &order = it->second;
    const Plan *plan = find_plan(order.label);
    return OrderView{order.trade_no, plan ? plan->value : order.label, order.money, order.pay_type,
                     order.paid};
}

Reply ServiceState::pay_order(const std::string &trade_no)
{
    const std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _orders.find(trade_no);
    if (it == _orders.end())
        return Reply::fail(404, "订单不存在");
    Order &order = it->second;
    // Paying twice, say by a second press of the button, succeeds without adding time again.
    if (order.paid)
        return Reply::ok("订单已支付");
    const Plan *plan = find_plan(order.label);
    const auto account = _accounts.find(order.owner);
    // Both lookups come before any change, so a failure leaves the order unpaid and the membership
    // as it was.
    if (!plan || account == _accounts.end())
        return Reply::fail(500, "订单数据不完整");
    order.paid = true;
    extend_membership(account->second.vip_until, std::chrono::hours(24) * plan->days);
    return Reply::ok("支付成功");
}

Reply ServiceState::bind_email(const std::string &token, const std::string &email,
                               const std::string &code)
{
    const std::lock_guard<std::mutex> lock(_mutex);
    Account *account = _account_for(token);
    if (!account)
        return Reply::fail(410, EXPIRED_LOGIN);
    const std::optional<std::string> address = normalise_email(email);
    if (!address)
        return Reply::fail(400, BAD_EMAIL);
    // Passing the uuid makes a code fail for any account but the one that requested it.
    if (!_check_code("bound", *address, trim(code), account->uuid))
        return Reply::fail(404, "验证码错误或已过期");
    // Binding an address again to the account that has it is allowed. Refusing other holders keeps
    // one address from leading to two accounts, which _account_by_email relies on.
    const Account *holder = _account_by_email(*address);
    if (holder && holder != account)
        return Reply::fail(409, "该邮箱已被其他账号绑定");
    _consume_code("bound", *address);
    account->email = *address;
    return Reply::ok("绑定成功");
}

Reply ServiceState::lift_device(const std::string &token, const std::string &device)
{
    const std::lock_guard<std::mutex> lock(_mutex);
    // The Login is needed as well as the account, because it tells which device is calling.
    const Login *login = _login_for(token, false);
    Account *account = _account_for(token);
    if (!login || !account)
        return Reply::fail(410, EXPIRED_LOGIN);
    if (login->device != account->register_device)
        return Reply::fail(403, "只有注册设备可以管理登录设备");
    if (device.empty())
        return Reply::fail(400, "缺少设备标识");
    if (device == login->device)
        return Reply::fail(400, "不能下线当前设备");
    auto &devices = account->login_devices;
    const auto it = std::find(devices.begin(), devices.end(), device);
    if (it == devices.end())
        return Reply::fail(404, "该设备未登录");
    devices.erase(it);
    // A device may hold several tokens from repeated logins, so all are marked. They stay in the
    // map because user() still accepts them; a new login gets a fresh token.
    for (auto &entry : _logins) {
        if (entry.second.uuid == account->uuid && entry.second.device == device)
            entry.second.lifted = true;
    }
    return Reply::ok("下线成功");
}

const ServiceState::Login *ServiceState::_login_for(const std::string &token,
                                                    bool allow_lifted) const
{
    const auto it = _logins.find(token);
    if (token.empty() || it == _logins.end() || (it->second.lifted && !allow_lifted))
        return nullptr;
    return &it->second;
}

const ServiceState::Account *ServiceState::_account_for(const std::string &token,
                                                        bool allow_lifted) const
{
    const Login *login = _login_for(token, allow_lifted);
    if (!login)
        return nullptr;
    const auto it = _accounts.find(login->uuid);
    return it == _accounts.end() ? nullptr : &it->second;
}

ServiceState::Account *ServiceState::_account_for(const std::string &token)
{
    // Removes only the const that std::as_const added; the object itself is not const here. Lifted
    // logins are not accepted through this overload.
    return const_cast<Account *>(std::as_const(*this)._account_for(token, false));
}

ServiceState::Account *ServiceState::_account_by_email(const std::string &email)
{
    // Expects a normalised, non-empty address: accounts without one store an empty string and
    // would match an empty search.
    for (auto &entry : _accounts) {
        if (entry.second.email == email)
            return &entry.second;
    }
    return nullptr;
}

std::string ServiceState::_open_login(const Account &account, const std::string &device)
{
    // 32 random bytes make a token of 64 hexadecimal digits. Opening a login does not end older
    // ones of the same device.
    const std::string token = random_hex(32);
    _logins[token] = Login{account.uuid, device, false};
    return token;
}

// Every wrong guess counts against the pending code, which is dropped after a few of them so
// that six digits cannot be tried through one after another.
bool ServiceState::_check_code(const std::string &code_type, const std::string &email,
                               const std::string &code, const std::string &owner)
{
    const auto it = _codes.find(code_key(code_type, email));
    if (it == _codes.end())
        return false;
    PendingCode &pending = it->second;
    if (Clock::now() >= pending.expires) {
        _codes.erase(it);
        return false;
    }
    // A match leaves the code in place; removing it is the caller's job through _consume_code,
    // once its other checks have passed.
    if (!code.empty() && pending.code == code && pending.owner == owner)
        return true;
    // A right code from the wrong owner counts as a failure too. pending refers into the map and
    // must not be used after the erase.
    if (++pending.failures >= MAX_CODE_FAILURES)
        _codes.erase(it);
    return false;
}

void ServiceState::_consume_code(const std::string &code_type, const std::string &email)
{
    _codes.erase(code_key(code_type, email));
}

Json ServiceState::_user_json(const Account &account) const
{
    // An unset address or membership is sent as null; an ended membership still shows its past end
    // time.
    return Json{
        {"uuid", account.uuid},
        {"username", account.username},
        {"email", account.email.empty() ? Json(nullptr) : Json(account.email)},
        {"phone", nullptr},
        {"vip_timer", account.vip_until ? Json(iso_utc(*account.vip_until)) : Json(nullptr)},
        {"is_bind", !account.email.empty()},
        {"login_device", account.login_devices},
        {"register_device", account.register_device},
        {"already_free_vip", account.already_free_vip},
    };
}

Json ServiceState::_order_json(const Order &order) const
{
    // The page address goes into exactly one of "payurl" and "qrcode", depending on the qr_orders
    // setting, and the other is empty.
    return Json{
        {"trade_no", order.trade_no},
        {"payurl", _settings.qr_orders ? std::string() : order.page_url},
        {"urlscheme", ""},
        {"qrcode", _settings.qr_orders ? order.page_url : std::string()},
        {"money", order.money},
        {"label", order.label},
        {"pay_type", order.pay_type},
        {"status", order.paid ? "paid" : "unpaid"},
    };
}

} // namespace devservice
