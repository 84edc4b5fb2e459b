#pragma once

// Streaming SHA-256 (OpenSSL EVP, so the CPU's SHA extensions are used).

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kst {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::span<const unsigned char> bytes);
    void update(std::string_view text);
    // Finishes the computation; the object must not be updated afterwards.
    std::string hex_digest();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Lower-case hexadecimal digest text of the given bytes.
std::string sha256_hex(std::span<const unsigned char> bytes);
std::string sha256_hex(std::string_view text);

// Two lower-case hexadecimal characters per byte, high nibble first.
std::string to_hex(std::span<const unsigned char> bytes);

}  // namespace kst
