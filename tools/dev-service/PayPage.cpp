/*
 * Builds the HTML of the payment pages as plain strings, without state or I/O. Both public
 * functions assemble a body and pass it to page(), which adds the shared head, styles and card
 * around it. Text from an order goes through escape_html on its way into the body, because page()
 * inserts the body as it is.
 */
#include "PayPage.h"

namespace devservice {
namespace {

// Works in one pass over the input, so the ampersands it adds are not escaped again: a<b&c becomes
// a&lt;b&amp;c. The special characters are all ASCII, so the bytes of multi-byte UTF-8 characters
// pass through unchanged.
std::string escape_html(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Escapes the title but not the body, which is markup already; callers must escape any values they
// put into it.
std::string page(const std::string &title, const std::string &body)
{
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" +
           escape_html(title) +
           "</title><style>"
           "body{font-family:sans-serif;background:#FFF3D0;color:#3D2200;margin:0;padding:40px}"
           ".card{max-width:360px;margin:auto;background:#FFFBF0;border-radius:16px;padding:24px;"
           "box-shadow:0 4px 20px rgba(0,0,0,.15)}"
           "td{padding:4px 8px}button{width:100%;height:48px;margin-top:16px;border:0;"
           "border-radius:12px;background:#1A1008;color:#fff;font-size:16px;cursor:pointer}"
           ".paid{color:#27AE60;font-weight:bold}</style></head><body><div class=\"card\">" +
           body + "</div></body></html>\n";
}

// Returns fixed literals only, so the result needs no escaping even when pay_type holds unexpected
// text.
const char *method_name(const std::string &pay_type)
{
    if (pay_type == "wxpay")
        return "微信支付";
    if (pay_type == "alipay")
        return "支付宝";
    return "未知";
}

} // namespace

std::string pay_page_html(const ServiceState::OrderView &order)
{
    std::string body = "<h2>塔维洛 · 模拟支付</h2><table>"
                       "<tr><td>套餐</td><td>" +
                       escape_html(order.plan) +
                       "</td></tr>"
                       "<tr><td>金额</td><td>¥" +
                       escape_html(order.money) +
                       "</td></tr>"
                       "<tr><td>支付方式</td><td>" +
                       method_name(order.pay_type) +
                       "</td></tr>"
                       "<tr><td>订单号</td><td>" +
                       escape_html(order.trade_no) +
                       "</td></tr>"
                       "</table>";
    if (order.paid) {
        body += "<p class=\"paid\">✓ 已支付</p><p>请回到塔维洛，支付结果会自动更新。</p>";
    } else {
        // The trade number lands inside a quoted attribute, which is why escape_html covers quotes
        // too. A paid order gets no form and so cannot be submitted again from here.
        body += "<form method=\"post\" action=\"/pay/" + escape_html(order.trade_no) +
                "\"><button type=\"submit\">确认支付</button></form>";
    }
    return page("模拟支付", body);
}

std::string missing_order_html()
{
    return page("订单不存在", "<h2>订单不存在</h2><p>请回到塔维洛重新下单。</p>");
}

} // namespace devservice
