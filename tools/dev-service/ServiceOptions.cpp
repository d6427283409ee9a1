/*
 * Turns the command line into a ServiceOptions value. parse splits each argument into a name and
 * perhaps a value, deals with the help and --pay-qr flags itself and finds the others in a table
 * of setters, which check the value where needed and store it. Bad input throws
 * std::invalid_argument with a message naming the option, so no half-filled options reach the
 * caller.
 */
#include "ServiceOptions.h"

#include <cctype>
#include <functional>
#include <map>
#include <stdexcept>

namespace devservice {
namespace {

int parse_number(const std::string &option, const std::string &text, int min, int max)
{
    // Nine digits at most keep std::stoi within int. Signs and spaces fail the digit test, so "-1"
    // and " 80" are refused before any conversion.
    const bool digits = !text.empty() && text.size() <= 9 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    const int value = digits ? std::stoi(text) : -1;
    if (!digits || value < min || value > max) {
        throw std::invalid_argument(option + " needs a whole number from " + std::to_string(min) +
                                    " to " + std::to_string(max) + ", not \"" + text + "\"");
    }
    return value;
}

bool is_uuid(const std::string &text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // The dashes of the 8-4-4-4-12 layout stand at these indexes; every other place must hold
        // a hexadecimal digit, in either case.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

using Setter =
    std::function<void(ServiceOptions &, const std::string &option, const std::string &value)>;

const std::map<std::string, Setter> &valued_options()
{
    // Built on first use and shared afterwards. The option name is passed in so that a setter can
    // quote it in its error message.
    static const std::map<std::string, Setter> setters = {
        {"--port", [](ServiceOptions &o, const std::string &opt,
                      const std::string &v) { o.port = parse_number(opt, v, 0, 65535); }},
        {"--data-dir",
         [](ServiceOptions &o, const std::string &, const std::string &v) { o.data_dir = v; }},
        {"--nodes",
         [](ServiceOptions &o, const std::string &, const std::string &v) { o.nodes_file = v; }},
        {"--vless-host",
         [](ServiceOptions &o, const std::string &opt, const std::string &v) {
             // These characters separate the parts of a URL, so a host must not contain them. A
             // bare IPv6 address passes, one in brackets does not.
             if (v.empty() || v.find_first_of("@/?#[] ") != std::string::npos)
                 throw std::invalid_argument(opt + " needs a host name or IP address");
             o.vless.host = v;
         }},
        {"--vless-port",
         [](ServiceOptions &o, const std::string &opt, const std::string &v) {
             o.vless.port = parse_number(opt, v, 1, 65535);
         }},
        {"--vless-uuid",
         [](ServiceOptions &o, const std::string &opt, const std::string &v) {
             if (!is_uuid(v))
                 throw std::invalid_argument(opt + " needs a UUID such as " + o.vless.uuid);
             o.vless.uuid = v;
         }},
        {"--code-interval",
         [](ServiceOptions &o, const std::string &opt, const std::string &v) {
             // 0 switches the waiting off; the upper limit is one day.
             o.code_interval = std::chrono::seconds(parse_number(opt, v, 0, 86400));
         }},
    };
    return setters;
}

} // namespace

ServiceOptions ServiceOptions::parse(int argc, const char *const *argv)
{
    ServiceOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        std::string value;
        bool has_value = false;
        // Splits at the first '=' only, so "--nodes=a=b" gives "--nodes" and "a=b". The value is
        // copied out before the resize cuts it off.
        if (const size_t eq = option.find('=');
            option.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = option.substr(eq + 1);
            option.resize(eq);
            has_value = true;
        }
        // Parsing goes on after the flag, so a bad argument later on still throws.
        if (option == "--help" || option == "-h") {
            options.help = true;
            continue;
        }
        if (option == "--pay-qr") {
            options.qr_orders = true;
            continue;
        }
        const auto setter = valued_options().find(option);
        if (setter == valued_options().end())
            throw std::invalid_argument("unknown option " + option);
        // has_value, not an empty value, decides here: "--nodes=" sets an empty name and leaves
        // the next argument alone.
        if (!has_value) {
            if (i + 1 >= argc)
                throw std::invalid_argument(option + " needs a value");
            value = argv[++i];
        }
        // Setters assign, so the last of several equal options wins.
        setter->second(options, option, value);
    }
    // Checked after the loop, since options may come in any order and --help has to work alone.
    if (options.data_dir.empty() && !options.help)
        throw std::invalid_argument("--data-dir is required");
    return options;
}

// The defaults quoted are plain text: 8443 and 60 repeat member initialisers and must change with
// them.
const char *ServiceOptions::usage()
{
    return "usage: tarvelo-dev-service --data-dir DIR [--port N] [--nodes FILE]\n"
           "                           [--vless-host H] [--vless-port P] [--vless-uuid U]\n"
           "                           [--code-interval SECONDS] [--pay-qr]\n"
           "\n"
           "A local HTTPS account service for development and tests. It listens on 127.0.0.1\n"
           "only and needs TARVELO_PAYLOAD_KEY (64 hexadecimal digits) in its environment.\n"
           "\n"
           "  --data-dir DIR           where the CA (DIR/ca.pem) and server certificate live;\n"
           "                           created on first start and reused afterwards\n"
           "  --port N                 port to listen on (default 8443; 0 picks a free one)\n"
           "  --nodes FILE             JSON array of node records {\"id\",\"url\",\"tag\",...}\n"
           "                           to serve instead of the built-in list\n"
           "  --vless-host H           server of the built-in nodes (default 127.0.0.1)\n"
           "  --vless-port P           port of the built-in nodes (default 10443)\n"
           "  --vless-uuid U           VLESS user id of the built-in nodes\n"
           "                           (default 5b1f4d0c-8e2a-4c3b-9f61-2d7a0e4c9b18)\n"
           "  --code-interval SECONDS  least time between two codes to one address (default 60)\n"
           "  --pay-qr                 offer the pay page as a QR code instead of a browser link\n"
           "\n"
           "Mailed verification codes are printed on standard output, one line each:\n"
           "  code for ADDRESS: CODE\n";
}

} // namespace devservice
