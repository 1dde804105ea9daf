// Signs a release's disk image for its publisher: prints the base64 Ed25519 signature of the
// whole file, as the release feed's enclosure carries it. With --feed, prints the feed in FILE
// followed by the trailer that carries its signature ("<!-- sparkle-signatures: ... -->").
//
//   sign-release [--feed] PRIVATE-KEY-FILE FILE
//
// The key file holds the base64 of the 32-byte Ed25519 seed (or of the 64-byte secret key).

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

int fail(const std::string &message)
{
    std::fprintf(stderr, "sign-release: %s\n", message.c_str());
    return 1;
}

// Appends the file to text, then strips line ends and spaces from the tail, because the strict
// base64 decoding in main rejects them. False means the file could not be opened, with errno left
// for the caller's message.
bool readText(const char *path, std::string &text)
{
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return false;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Only a four-element argv can select feed mode. Dropping the flag then leaves the key at
    // argv[1] and the input at argv[2] in both modes.
    const bool feed = argc == 4 && std::strcmp(argv[1], "--feed") == 0;
    if (feed) {
        --argc;
        ++argv;
    }
    if (argc != 3)
        return fail("usage: sign-release [--feed] PRIVATE-KEY-FILE FILE");
    // A repeated initialisation returns 1, so only a negative value is a failure.
    if (sodium_init() < 0)
        return fail("cannot initialise libsodium");

    std::string encoded;
    if (!readText(argv[1], encoded))
        return fail(std::string("cannot read ") + argv[1] + ": " + std::strerror(errno));
    // Sized for the longer key form; base64 that decodes to more than 64 bytes makes the decoding
    // fail.
    unsigned char decoded[crypto_sign_SECRETKEYBYTES];
    size_t decodedLength = 0;
    if (sodium_base642bin(decoded, sizeof decoded, encoded.data(), encoded.size(), nullptr, &decodedLength, nullptr,
                          sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return fail("the key file does not hold base64");
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    // The decoded length picks the form: 32 bytes are a seed to expand, 64 are already the secret
    // key that signing takes.
    if (decodedLength == crypto_sign_SEEDBYTES)
        crypto_sign_seed_keypair(publicKey, secretKey, decoded);
    else if (decodedLength == crypto_sign_SECRETKEYBYTES)
        std::memcpy(secretKey, decoded, sizeof secretKey);
    else
        return fail("the key must be 32 or 64 bytes");
    sodium_memzero(decoded, sizeof decoded);

    const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(std::string("cannot open ") + argv[2] + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(std::string("cannot examine ") + argv[2] + ": " + std::strerror(errno));
    const size_t size = size_t(st.st_size);
    // mmap refuses a length of zero, so an empty file is signed through this pointer with size 0,
    // and mapping stays MAP_FAILED to skip the munmap below.
    const unsigned char *message = reinterpret_cast<const unsigned char *>("");
    void *mapping = MAP_FAILED;
    if (size > 0) {
        mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapping == MAP_FAILED)
            return fail(std::string("cannot map ") + argv[2] + ": " + std::strerror(errno));
        message = static_cast<const unsigned char *>(mapping);
    }
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, message, size, secretKey);
    sodium_memzero(secretKey, sizeof secretKey);
    // The 64 signature bytes become 88 characters, plus the terminating NUL.
    char text[sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, signature, sizeof signature, sodium_base64_VARIANT_ORIGINAL);
    if (feed) {
        // The feed goes out byte for byte as signed. The newline that opens the trailer is outside
        // the signature: for a 1000-byte feed, length says 1000 and the newline is byte 1001.
        std::fwrite(message, 1, size, stdout);
        std::printf("\n<!-- sparkle-signatures:\nedSignature: %s\nlength: %zu\n-->\n", text, size);
    } else {
        std::printf("%s\n", text);
    }
    if (mapping != MAP_FAILED)
        ::munmap(mapping, size);
    ::close(fd);
    // Buffered output may reach its destination only here, so a full disk can first show up in
    // this flush.
    return std::fflush(stdout) == 0 ? 0 : fail("cannot write the output");
}
