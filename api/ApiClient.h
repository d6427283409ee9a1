#pragma once

#include "api/ApiResult.h"

#include <QString>

// The account service calls. Every call blocks its calling thread (it runs inside a Worker)
// and ends in ApiSuccess or ApiError; none throws for a remote or transport problem.
namespace api {

inline constexpr char PLATFORM[] = "desktop";
inline constexpr int TIMEOUT_MS = 15000;

// Process-wide state, written on the GUI thread before the workers that read it start.
void init(const QString &device_id);
void set_token(const QString &token);
void clear_token();
QString token();
QString device_id();
// How long a call may stay silent (TIMEOUT_MS); tests make it shorter.
void set_timeout_ms(int timeout_ms);
int timeout_ms();

QString _build_url(const QString &path);

ApiResult post_guest();
ApiResult post_login_email(const QString &email, const QString &code_str);
ApiResult post_send_verify_code(const QString &email, const QString &code_type = "login");
ApiResult get_me();
ApiResult patch_claim_vip();
// The same calls for the account that `bearer` belongs to, whatever token the client holds:
// a login asks with its new token before that token becomes the session's.
ApiResult get_me_for(const QString &bearer);
ApiResult patch_claim_vip_for(const QString &bearer);
ApiResult get_nodes();
ApiResult get_products();
ApiResult post_pay(const QString &money, const QString &label, const QString &pay_type);
ApiResult get_pay_query(const QString &trade_no);
ApiResult post_bind_email(const QString &email, const QString &code_str);
ApiResult post_lift_device(const QString &target_device_id);

} // namespace api
