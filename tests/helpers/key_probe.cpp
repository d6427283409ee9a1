// The payload cipher built with a key of its own (tests/CMakeLists.txt): decrypts the node
// payload given on standard input with the build's key and prints the text, or "error: ..."
// and exits with 1. Tests scan this program for the key and see that it still decrypts.
#include "api/PayloadCipher.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

int main()
{
    const std::string payload{std::istreambuf_iterator<char>(std::cin),
                              std::istreambuf_iterator<char>()};
    try {
        std::fputs(api::decrypt(payload).c_str(), stdout);
        return 0;
    } catch (const std::invalid_argument &error) {
        std::printf("error: %s\n", error.what());
        return 1;
    }
}
