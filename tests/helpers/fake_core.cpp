// A stand-in for the xray core in the child-process tests. The first argument picks the
// behaviour; the rest are the arguments the client passes ("run", "-config", path).
//   listen           listen on 127.0.0.1:10808 and 10809 until terminated
//   listen-stubborn  the same, but ignore SIGTERM (only SIGKILL ends it)
//   listen-late      listen after 0.4 s
//   slow-again       listen at once on the first start, and only after 6 s on every later one
//                    (starts are counted in FAKE_CORE_RECORD, which it needs)
//   greet-late-once  listen and answer SOCKS5 greetings: the first after 2.5 s, later ones at once
//   late-socks       listen on 127.0.0.1:10808 only, after 1 s
//   never            never listen; wait until terminated
//   exit             exit at once with status 23
//   probe-stubborn   given the node probe's configuration: never listen, ignore SIGTERM
// When FAKE_CORE_RECORD names a file, the arguments and XRAY_LOCATION_ASSET are appended to it.
// It stands in for the tunnel's core only: given the node probe's configuration
// ("xray_probe.json") it exits at once with status 24 (in every mode but probe-stubborn), so
// that it never takes the tunnel's ports for another job.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

void record(int argc, char **argv)
{
    const char *path = std::getenv("FAKE_CORE_RECORD");
    if (!path)
        return;
    if (std::FILE *file = std::fopen(path, "a")) {
        for (int i = 2; i < argc; ++i)
            std::fprintf(file, "%s%s", i > 2 ? "|" : "", argv[i]);
        const char *asset = std::getenv("XRAY_LOCATION_ASSET");
        std::fprintf(file, "\nXRAY_LOCATION_ASSET=%s\n", asset ? asset : "");
        std::fclose(file);
    }
}

int listen_on(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0) {
        std::perror("listen");
        std::exit(3);
    }
    return fd;
}

// How many times a core was started with this record, this one included.
int starts_recorded()
{
    const char *path = std::getenv("FAKE_CORE_RECORD");
    std::ifstream file(path ? path : "");
    int starts = 0;
    for (std::string line; std::getline(file, line);)
        starts += line.rfind("run|", 0) == 0 ? 1 : 0;
    return starts;
}

// Answers every SOCKS5 greeting with "no authentication"; the first one only after 2.5 s.
[[noreturn]] void serve_greetings()
{
    const int socks = listen_on(10808);
    listen_on(10809);
    bool first = true;
    for (;;) {
        const int client = accept(socks, nullptr, nullptr);
        if (client < 0)
            continue;
        char greeting[3];
        if (recv(client, greeting, sizeof greeting, MSG_WAITALL) == sizeof greeting) {
            if (first)
                usleep(2500 * 1000);
            first = false;
            send(client, "\x05\x00", 2, MSG_NOSIGNAL); // the client may have given up
        }
        close(client);
    }
}

[[noreturn]] void serve()
{
    const int socks = listen_on(10808);
    listen_on(10809);
    std::printf("fake core listening   \n");
    std::fflush(stdout);
    for (;;) {
        const int client = accept(socks, nullptr, nullptr);
        if (client >= 0)
            close(client);
    }
}

} // namespace

bool is_probe_config(int argc, char **argv)
{
    const std::string config = argc > 0 ? argv[argc - 1] : "";
    const std::string name = "xray_probe.json";
    return config.size() >= name.size() &&
           config.compare(config.size() - name.size(), name.size(), name) == 0;
}

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    record(argc, argv);
    if (is_probe_config(argc, argv)) {
        if (mode == "probe-stubborn") {
            // A hung probe core: only SIGKILL ends it.
            std::signal(SIGTERM, SIG_IGN);
            for (;;)
                pause();
        }
        std::fprintf(stderr, "fake core: the node probe's configuration is not served\n");
        return 24;
    }
    // One line of invalid UTF-8 and one split over two writes, for the output reader.
    std::printf("fake core \xff\xfe starting\n");
    std::fflush(stdout);
    std::printf("second ");
    std::fflush(stdout);
    std::printf("line\n");
    std::fflush(stdout);

    if (mode == "exit") {
        std::printf("configuration rejected");
        return 23;
    }
    if (mode == "listen-stubborn")
        std::signal(SIGTERM, SIG_IGN);
    if (mode == "listen-late")
        usleep(400 * 1000); // a core that takes its time to start
    if (mode == "slow-again" && starts_recorded() > 1)
        sleep(6); // a loaded machine, or one just woken
    if (mode == "listen" || mode == "listen-stubborn" || mode == "listen-late" ||
        mode == "slow-again")
        serve();
    if (mode == "greet-late-once")
        serve_greetings();
    if (mode == "late-socks") {
        sleep(1);
        const int socks = listen_on(10808);
        for (;;) {
            const int client = accept(socks, nullptr, nullptr);
            if (client >= 0)
                close(client);
        }
    }
    if (mode == "never") {
        for (;;)
            pause();
    }
    std::fprintf(stderr, "unknown mode '%s'\n", mode.c_str());
    return 2;
}
