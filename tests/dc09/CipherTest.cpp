#include "dc09/Cipher.h"

#include "support/CaseTable.h"
#include "support/TextPrinting.h"

#include <gtest/gtest.h>

using namespace vorlen::dc09;

namespace {

struct KnownAnswer
{
    const char* name;
    QByteArray key;
    QByteArray cipherText;
};
NAMED_CASE_TABLE(CipherKnownAnswer, KnownAnswer);

// FIPS-197's examples: the plain text 00112233445566778899aabbccddeeff under the keys 000102...
// In CBC with an IV of zeros, the first block is the block cipher's own answer.
TEST_P(CipherKnownAnswer, EncryptsAndDecryptsAsTheStandardSays)
{
    const KnownAnswer& c = GetParam();
    const SecretKey key(QByteArray::fromHex(c.key));
    const QByteArray plain = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    EXPECT_EQ(Encrypt(key, plain).value_or("").toHex(), c.cipherText);
    EXPECT_EQ(Decrypt(key, QByteArray::fromHex(c.cipherText)).value_or(""), plain);
}

INSTANTIATE_TEST_SUITE_P(
    Fips197, CipherKnownAnswer,
    testing::Values(KnownAnswer{"Aes128", "000102030405060708090a0b0c0d0e0f",
                                "69c4e0d86a7b0430d8cdb78070b4c55a"},
                    KnownAnswer{"Aes192", "000102030405060708090a0b0c0d0e0f1011121314151617",
                                "dda97ca4864cdfe06eaf70a0ec0d7191"},
                    KnownAnswer{"Aes256",
                                "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                                "8ea2b7ca516745bfeafc49904b496089"}),
    vorlen::test::caseName);

TEST(Cipher, ChainsTheBlocksFromAnIvOfZeros)
{
    const SecretKey key(QByteArray(16, 'k'));
    const QByteArray twice(32, 'x');
    const QByteArray encrypted = Encrypt(key, twice).value_or("");
    ASSERT_EQ(encrypted.size(), 32);
    // The same block twice encrypts differently in CBC, and the first block is the same as on
    // its own: no IV but zeros comes in front.
    EXPECT_NE(encrypted.first(16), encrypted.sliced(16));
    EXPECT_EQ(encrypted.first(16), Encrypt(key, twice.first(16)).value_or(""));
    EXPECT_EQ(Decrypt(key, encrypted).value_or(""), twice);
}

TEST(Cipher, RefusesWhatIsNotWholeBlocksAndKeysOfOtherSizes)
{
    const SecretKey key(QByteArray(32, 'k'));
    EXPECT_FALSE(Decrypt(key, QByteArray(15, 'x')));
    EXPECT_FALSE(Decrypt(key, QByteArray(17, 'x')));
    EXPECT_FALSE(Decrypt(key, QByteArray()));
    EXPECT_FALSE(Encrypt(key, QByteArray(33, 'x')));
    for (const int size : {0, 15, 17, 31, 33, 64})
        EXPECT_FALSE(Decrypt(SecretKey(QByteArray(size, 'k')), QByteArray(16, 'x'))) << size;
    EXPECT_FALSE(SecretKey().isUsable());
}

TEST(Cipher, AKeyCopiedStaysWhenTheOriginalGoes)
{
    auto original = std::make_unique<SecretKey>(QByteArray(16, 'k'));
    const SecretKey copy = *original;
    const QByteArray encrypted = Encrypt(copy, QByteArray(16, 'x')).value_or("");
    original.reset();
    EXPECT_EQ(copy.bytes(), QByteArray(16, 'k'));
    EXPECT_EQ(Decrypt(copy, encrypted).value_or(""), QByteArray(16, 'x'));
}

TEST(RandomCharacters, TakesEachFromTheAlphabet)
{
    const QByteArray random = RandomCharacters(1000, "ab");
    EXPECT_EQ(random.size(), 1000);
    EXPECT_EQ(random.count('a') + random.count('b'), 1000);
    EXPECT_GT(random.count('a'), 0);
    EXPECT_GT(random.count('b'), 0);
}

} // namespace
