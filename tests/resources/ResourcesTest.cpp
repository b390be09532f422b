#include "ResourcePaths.h"

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QString>
#include <QtEndian>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace vorlen;

QByteArray ReadResource(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

std::uint16_t U16(const QByteArray& bytes, qsizetype offset)
{
    return qFromLittleEndian<std::uint16_t>(bytes.constData() + offset);
}

std::uint32_t U32(const QByteArray& bytes, qsizetype offset)
{
    return qFromLittleEndian<std::uint32_t>(bytes.constData() + offset);
}

std::int16_t Sample(const QByteArray& wav, qsizetype index)
{
    return qFromLittleEndian<std::int16_t>(wav.constData() + 44 + 2 * index);
}

TEST(AlarmSound, IsMonoPcmWaveOfTheExpectedLength)
{
    const QByteArray wav = ReadResource(QString::fromLatin1(resource::alarmSound));
    ASSERT_EQ(wav.size(), 1'397'152);

    EXPECT_EQ(wav.first(4), "RIFF");
    EXPECT_EQ(U32(wav, 4), 1'397'144u);
    EXPECT_EQ(wav.sliced(8, 4), "WAVE");
    EXPECT_EQ(wav.sliced(12, 4), "fmt ");
    EXPECT_EQ(U32(wav, 16), 16u);
    EXPECT_EQ(U16(wav, 20), 1u); // PCM
    EXPECT_EQ(U16(wav, 22), 1u);
    EXPECT_EQ(U32(wav, 24), 22050u);
    EXPECT_EQ(U32(wav, 28), 44100u);
    EXPECT_EQ(U16(wav, 32), 2u);
    EXPECT_EQ(U16(wav, 34), 16u);
    EXPECT_EQ(wav.sliced(36, 4), "data");
    EXPECT_EQ(U32(wav, 40), 1'397'108u);
}

TEST(AlarmSound, IsAudibleWithoutClippingAndLoopsWithoutAClick)
{
    const QByteArray wav = ReadResource(QString::fromLatin1(resource::alarmSound));
    ASSERT_EQ(wav.size(), 1'397'152);
    const qsizetype samples = (wav.size() - 44) / 2;

    int peak = 0;
    for (qsizetype i = 0; i < samples; ++i)
        peak = std::max(peak, std::abs(int(Sample(wav, i))));
    EXPECT_GT(peak, 8000);
    EXPECT_LT(peak, 32767);

    // The player jumps from the last sample straight back to the first.
    EXPECT_LT(std::abs(Sample(wav, samples - 1) - Sample(wav, 0)), 200);
}

struct PictureCase
{
    std::string path;
    int width;
    int height;
};

void PrintTo(const PictureCase& picture, std::ostream* out)
{
    *out << picture.path;
}

class Picture : public testing::TestWithParam<PictureCase>
{};

TEST_P(Picture, IsAnRgbaPngOfItsSize)
{
    const PictureCase& expected = GetParam();
    const QByteArray png = ReadResource(QString::fromStdString(expected.path));
    ASSERT_GT(png.size(), 33);

    EXPECT_EQ(png.first(8), QByteArray("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(png.sliced(12, 4), "IHDR");
    EXPECT_EQ(qFromBigEndian<std::uint32_t>(png.constData() + 16), std::uint32_t(expected.width));
    EXPECT_EQ(qFromBigEndian<std::uint32_t>(png.constData() + 20), std::uint32_t(expected.height));
    EXPECT_EQ(png.at(24), 8); // bits per channel
    EXPECT_EQ(png.at(25), 6); // truecolour with alpha

    const QImage image = QImage::fromData(png, "PNG");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(expected.width, expected.height));
    EXPECT_TRUE(image.hasAlphaChannel());
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "the corner should be transparent";
}

std::vector<PictureCase> AllPictures()
{
    std::vector<PictureCase> pictures{
        {resource::warningPicture, 250, 250},
        {resource::applyPicture, 16, 16},
        {resource::refreshPicture, 15, 15},
    };
    for (const int size : resource::applicationIconSizes) {
        for (const char* pattern : {resource::applicationIconPattern, resource::warningIconPattern})
            pictures.push_back({QString::fromLatin1(pattern).arg(size).toStdString(), size, size});
    }
    return pictures;
}

// ":/icons/vorlen-48.png" becomes "icons_vorlen_48".
std::string PictureName(const testing::TestParamInfo<PictureCase>& info)
{
    std::string name;
    for (const char c : info.param.path.substr(2, info.param.path.rfind('.') - 2))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Resources, Picture, testing::ValuesIn(AllPictures()), PictureName);

TEST(WarningPicture, IsAYellowTriangleWithABlackBorderAndMark)
{
    const QImage image(QString::fromLatin1(resource::warningPicture));
    ASSERT_EQ(image.size(), QSize(250, 250));

    // Left of the exclamation mark, inside the triangle.
    EXPECT_EQ(image.pixelColor(80, 200), QColor(255, 212, 42));
    // The middle of the bottom edge lies in the border.
    EXPECT_EQ(image.pixelColor(125, 240), QColor(Qt::black));
    // The bar of the exclamation mark, and its dot.
    EXPECT_EQ(image.pixelColor(125, 120), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(125, 198), QColor(Qt::black));
    // Outside the triangle, beside the apex.
    EXPECT_EQ(qAlpha(image.pixel(40, 40)), 0);
    EXPECT_EQ(qAlpha(image.pixel(210, 40)), 0);
}

// The icon of a receiver that cannot log or cannot sound is told apart from the well one at a
// glance, at the tray's smallest size too: yellow in its lower right corner, the red badge
// unchanged in its upper left.
TEST(WarningIcon, IsTheBadgeWithTheWarningSignInItsLowerRightCorner)
{
    for (const int size : resource::applicationIconSizes) {
        SCOPED_TRACE(size);
        const QImage well(QString::fromLatin1(resource::applicationIconPattern).arg(size));
        const QImage warning(QString::fromLatin1(resource::warningIconPattern).arg(size));
        ASSERT_EQ(warning.size(), QSize(size, size));

        const auto isYellow = [](QColor c) {
            return c.red() > 200 && c.green() > 160 && c.blue() < 120 && c.alpha() == 255;
        };
        const auto yellowInLowerRight = [&](const QImage& icon) {
            int yellow = 0;
            for (int y = size / 2; y < size; ++y)
                for (int x = size / 2; x < size; ++x)
                    yellow += isYellow(icon.pixelColor(x, y));
            return yellow;
        };
        EXPECT_GT(yellowInLowerRight(warning), size * size / 4 / 8);
        EXPECT_EQ(yellowInLowerRight(well), 0);

        const QPoint badge(size * 3 / 10, size * 3 / 10);
        EXPECT_EQ(warning.pixelColor(badge), well.pixelColor(badge));
    }
}

} // namespace
