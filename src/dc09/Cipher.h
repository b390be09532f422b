#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace vorlen::dc09 {

// An account's AES key: 16, 24 or 32 bytes (AES-128, -192 or -256). It is wiped when it goes and
// has no way to be printed, so that it never reaches a log.
class SecretKey
{
public:
    SecretKey() = default;
    explicit SecretKey(QByteArray bytes);
    ~SecretKey();
    SecretKey(const SecretKey& other) : SecretKey(other.bytes_) {}
    SecretKey& operator=(const SecretKey& other);

    static bool isKeySize(qsizetype size) noexcept
    {
        return size == 16 || size == 24 || size == 32;
    }
    bool isUsable() const noexcept { return isKeySize(bytes_.size()); }
    QByteArrayView bytes() const noexcept { return bytes_; }

private:
    void wipe() noexcept;

    QByteArray bytes_;
};

// AES in CBC mode with an IV of zeros and no padding of its own (the message pads itself), as the
// frames of encrypted messages carry it, through OpenSSL's EVP. Nothing when the key is not usable
// or the text is not whole blocks.
std::optional<QByteArray> Decrypt(const SecretKey& key, QByteArrayView cipherText);
std::optional<QByteArray> Encrypt(const SecretKey& key, QByteArrayView plainText);

// Random bytes from OpenSSL's generator, each one of `alphabet`; for the pad of a message.
QByteArray RandomCharacters(qsizetype count, QByteArrayView alphabet);

} // namespace vorlen::dc09
