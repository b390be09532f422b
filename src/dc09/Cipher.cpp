#include "Cipher.h"

#include <array>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace vorlen::dc09 {

namespace {

constexpr int blockSize = 16;

const EVP_CIPHER* cipherFor(qsizetype keySize) noexcept
{
    switch (keySize) {
    case 16:
        return EVP_aes_128_cbc();
    case 24:
        return EVP_aes_192_cbc();
    case 32:
        return EVP_aes_256_cbc();
    default:
        return nullptr;
    }
}

struct ContextFree
{
    void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};

std::optional<QByteArray> run(const SecretKey& key, QByteArrayView input, bool encrypt)
{
    const EVP_CIPHER* cipher = cipherFor(key.bytes().size());
    if (!cipher || input.isEmpty() || input.size() % blockSize != 0)
        return std::nullopt;
    const std::unique_ptr<EVP_CIPHER_CTX, ContextFree> context(EVP_CIPHER_CTX_new());
    const unsigned char iv[blockSize] = {};
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.bytes().data());
    if (!context ||
        EVP_CipherInit_ex(context.get(), cipher, nullptr, keyBytes, iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
        return std::nullopt;
    QByteArray output(input.size() + blockSize, Qt::Uninitialized);
    int written = 0;
    int last = 0;
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    if (EVP_CipherUpdate(context.get(), out, &written,
                         reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), out + written, &last) != 1)
        return std::nullopt;
    output.truncate(written + last);
    return output;
}

} // namespace

SecretKey::SecretKey(QByteArray bytes) : bytes_(std::move(bytes))
{
    // A copy of our own, so that wiping it wipes no other's.
    bytes_.detach();
}

SecretKey::~SecretKey()
{
    wipe();
}

SecretKey& SecretKey::operator=(const SecretKey& other)
{
    if (this != &other) {
        wipe();
        bytes_ = QByteArray(other.bytes_.constData(), other.bytes_.size());
    }
    return *this;
}

void SecretKey::wipe() noexcept
{
    // Only bytes of our own are wiped: shared ones are another key's too.
    if (!bytes_.isEmpty() && bytes_.isDetached())
        OPENSSL_cleanse(bytes_.data(), static_cast<size_t>(bytes_.size()));
    bytes_.clear();
}

std::optional<QByteArray> Decrypt(const SecretKey& key, QByteArrayView cipherText)
{
    return run(key, cipherText, false);
}

std::optional<QByteArray> Encrypt(const SecretKey& key, QByteArrayView plainText)
{
    return run(key, plainText, true);
}

QByteArray RandomCharacters(qsizetype count, QByteArrayView alphabet)
{
    // Drawn from the generator a few kilobytes at a time: a call for each answer's pad cost a
    // system call (its check for a fork) and its locks, a tenth of reading a frame.
    thread_local std::array<unsigned char, 4096> pool;
    thread_local std::size_t left = 0;
    QByteArray random(count, Qt::Uninitialized);
    for (char& c : random) {
        if (left == 0) {
            if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1)
                pool.fill(0);
            left = pool.size();
        }
        c = alphabet[pool[--left] % alphabet.size()];
    }
    return random;
}

} // namespace vorlen::dc09
