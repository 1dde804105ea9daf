// Feeds the streaming signature check and libsodium's one-shot check the same key, signature
// and content, the content in pieces of a size the input picks. Where the key and R are
// points of the main subgroup the two must agree; elsewhere (a point with a small-order part)
// the streaming check refuses, and it must never accept what libsodium refuses.
//
// Input: a mode byte, a piece-size byte, 32 bytes of key (or of seed), 64 bytes of signature
// (or of tweaks), then the content.
//   mode % 4 == 0: key and signature as given;
//   mode % 4 == 1: the seed's key signs the content (a valid signature);
//   mode % 4 == 2: as 1, then one byte of the signature or key flipped;
//   mode % 4 == 3: a signature made by hand for key A + T with R + T, T of small order.
#include "platform/filesignature.h"

#include <QByteArray>
#include <QByteArrayView>

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t headerSize = 2 + 32 + 64;

// Points of order 2, 4, 8 and 8.
const unsigned char smallOrder[4][32] = {
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
};

// S = r + H(R || A || content) a for R = [r]B + T and A = [a]B + T, with r and a from `seed`.
bool signWithTorsion(const unsigned char *seed, unsigned char which, const unsigned char *content, size_t size,
                     unsigned char *signature, unsigned char *key)
{
    unsigned char wide[64], a[32], r[32], point[32];
    crypto_hash_sha512(wide, seed, 32);
    crypto_core_ed25519_scalar_reduce(a, wide);
    crypto_hash_sha512(wide, wide, 64);
    crypto_core_ed25519_scalar_reduce(r, wide);
    const unsigned char *torsion = smallOrder[which % 4];
    if (crypto_scalarmult_ed25519_base_noclamp(point, a) != 0 || crypto_core_ed25519_add(key, point, torsion) != 0)
        return false;
    if (crypto_scalarmult_ed25519_base_noclamp(point, r) != 0 || crypto_core_ed25519_add(signature, point, torsion) != 0)
        return false;
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    crypto_hash_sha512_update(&state, signature, 32);
    crypto_hash_sha512_update(&state, key, 32);
    crypto_hash_sha512_update(&state, content, size);
    crypto_hash_sha512_final(&state, wide);
    unsigned char k[32], ka[32];
    crypto_core_ed25519_scalar_reduce(k, wide);
    crypto_core_ed25519_scalar_mul(ka, k, a);
    crypto_core_ed25519_scalar_add(signature + 32, r, ka);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < headerSize || sodium_init() < 0)
        return 0;
    const unsigned char mode = data[0] % 4;
    const size_t piece = size_t(data[1]) + 1;
    const unsigned char *content = data + headerSize;
    const size_t contentSize = size - headerSize;

    unsigned char key[32], signature[64];
    std::memcpy(key, data + 2, 32);
    std::memcpy(signature, data + 34, 64);
    if (mode == 1 || mode == 2) {
        unsigned char secret[64];
        crypto_sign_seed_keypair(key, secret, data + 2);
        crypto_sign_detached(signature, nullptr, content, contentSize, secret);
        if (mode == 2) {
            const unsigned position = data[34] % 96;
            const unsigned char flip = data[35] ? data[35] : 1;
            (position < 64 ? signature[position] : key[position - 64]) ^= flip;
        }
    } else if (mode == 3 && !signWithTorsion(data + 2, data[34], content, contentSize, signature, key)) {
        return 0;
    }

    const bool expected = crypto_sign_verify_detached(signature, content, contentSize, key) == 0;
    FileSignature::Verifier verifier(QByteArray(reinterpret_cast<const char *>(signature), 64),
                                     QByteArray(reinterpret_cast<const char *>(key), 32));
    for (size_t at = 0; at < contentSize; at += piece)
        verifier.add(QByteArrayView(content + at, qsizetype(std::min(piece, contentSize - at))));
    const bool found = verifier.isValid();

    if (mode == 1 && !found)
        std::abort(); // a signature libsodium made is refused
    if (found && !expected)
        std::abort(); // accepted what libsodium refuses
    const bool mainSubgroup = crypto_core_ed25519_is_valid_point(key) && crypto_core_ed25519_is_valid_point(signature);
    if (mainSubgroup && found != expected)
        std::abort(); // the two disagree on ordinary points
    return 0;
}
