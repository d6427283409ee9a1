#pragma once

#include <QString>

namespace api {

// The most characters of a text from outside (the service, a kept file) that the window shows;
// a longer one is cut and ends in "…". The longest e-mail address (254) fits whole; names, plan
// titles and messages are far shorter, and a huge one would cost the window its layout.
inline constexpr int SHOWN_TEXT_MAX = 256;

// `text` as it may be shown: whole when it has at most SHOWN_TEXT_MAX characters, otherwise cut
// between two of them (never inside one drawn with several code points) and ended with "…".
QString shown_text(const QString &text);

} // namespace api
