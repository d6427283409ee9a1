// The session file sits in the user's home folder, where anything may end up in it.
#include "api/Json.h"
#include "api/JsonParse.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/JsonDepth.h"
#include "session/UserSession.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const std::optional<UserSession> loaded = UserSession::from_file_text(bytes);
    // Nesting deeper than the limit makes the file damaged, whatever else it holds.
    if (fuzz_json::nests_deeper(std::string_view(bytes.constData(), size), api::MAX_JSON_DEPTH))
        FUZZ_CHECK(!loaded);
    if (!loaded)
        return 0;
    FUZZ_CHECK(loaded->is_logged_in());

    // What is written back reads back as the same record, byte for byte once more.
    const std::string written = loaded->to_json().dump(2, ' ', false);
    const std::optional<UserSession> reread =
        UserSession::from_file_text(QByteArray(written.data(), int(written.size())));
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(reread->to_json().dump(2, ' ', false) == written);

    // The derived texts never throw and always say something.
    FUZZ_CHECK(!loaded->display_name().isEmpty());
    FUZZ_CHECK(!loaded->vip_display().isEmpty());
    return 0;
}
