// Hashes one file with digest_file and prints the digest, like `openssl dgst`.
#include <cstdio>

#include "kst/file_util.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: digest_file PATH\n");
        return 2;
    }
    auto digest = kst::digest_file(argv[1]);
    if (!digest) {
        std::fprintf(stderr, "%s\n", digest.error().message().c_str());
        return 1;
    }
    std::printf("%s  %llu\n", digest->sha256.c_str(), static_cast<unsigned long long>(digest->size_bytes));
    return 0;
}
