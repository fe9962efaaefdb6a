// Every resource path (":/...") and every translation key ("APP_STRINGS_...")
// that the UI's code and style sheet name exists in the built resources.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTranslator>

namespace {

// The texts of the UI's sources and style sheets (the program runs in source/Tests).
QStringList SourceTexts() {
    QStringList texts;
    // The paths come back relative, such as "../Rooms/a.cpp", which is what lets the prefix test
    // below recognise this folder.
    QDirIterator it("..", {"*.cpp", "*.h", "*.qss", "*.ui", "*.html"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The tests are left out so that a path or key that only a test names counts neither as
        // used nor as required.
        if (path.startsWith("../Tests/")) {
            continue;
        }
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            texts << QString::fromUtf8(file.readAll());
        }
    }
    return texts;
}

// The pattern needs one capture group, since captured(1) is what gets collected. The set folds
// repeats, so a name used in ten sources is checked and reported once.
QSet<QString> Matches(const QStringList &texts, const QRegularExpression &pattern) {
    QSet<QString> found;
    for (const QString &text : texts) {
        auto it = pattern.globalMatch(text);
        while (it.hasNext()) {
            found.insert(it.next().captured(1));
        }
    }
    return found;
}

TEST(TWResources, EveryNamedResourceExists) {
    const QStringList texts = SourceTexts();
    ASSERT_FALSE(texts.isEmpty());
    // A name may stand between quotes or between parentheses, which covers both C++ strings and
    // url(...) in a style sheet. An extension is required and '%' is not allowed, so ":/images"
    // and ":/sounds/%1.wav" are passed over.
    const QSet<QString> paths = Matches(texts, QRegularExpression(R"RE(["(](:/[A-Za-z0-9_./@ -]+\.[A-Za-z0-9]+)[")])RE"));
    // Without this, a pattern that matches nothing would let the loop below pass with no check
    // made.
    EXPECT_FALSE(paths.isEmpty());
    for (const QString &path : paths) {
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    }
}

TEST(TWResources, PicturesLoadAtBothDensities) {
    int pictures = 0;
    QDirIterator it(":/images", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QImage image(path);
        EXPECT_FALSE(image.isNull()) << path.toStdString();
        if (!path.contains("@2x")) {
            ++pictures;
            QString twice = path;
            twice.insert(twice.lastIndexOf('.'), "@2x");
            const QImage large(twice);
            ASSERT_FALSE(large.isNull()) << twice.toStdString();
            // QImage sizes are in pixels, so a 20 by 10 picture needs a 40 by 20 partner.
            EXPECT_EQ(large.size(), image.size() * 2) << twice.toStdString();
        }
    }
    EXPECT_GT(pictures, 0);
}

TEST(TWResources, EveryTranslationKeyHasEnglishText) {
    QTranslator english;
    ASSERT_TRUE(english.load(":/translation/qttw_en.qm"));
    const QSet<QString> keys = Matches(SourceTexts(), QRegularExpression(R"RE("(APP_STRINGS_[A-Za-z0-9_]+)")RE"));
    for (const QString &key : keys) {
        // translate() gives an empty text for a key that the "QTTW" context lacks, so a missing
        // entry fails on the next line.
        const QString text = english.translate("QTTW", key.toUtf8().constData());
        EXPECT_FALSE(text.isEmpty()) << key.toStdString();
        EXPECT_NE(text, key) << key.toStdString();
        // A text made from the key's own words, its group included ("Zov abort
        // call" for APP_STRINGS_ZOV_ABORT_CALL), is a placeholder, not English.
        const QString words = key.mid(QStringLiteral("APP_STRINGS_").size()).toLower().replace('_', ' ');
        EXPECT_FALSE(text.startsWith(QStringLiteral("Zov ")) || text.compare(words, Qt::CaseInsensitive) == 0)
            << key.toStdString() << ": " << text.toStdString();
    }
}

// The catalogue holds only texts the code asks for: a key nothing names is
// either dead or named by a misspelt key somewhere.
TEST(TWResources, TheCatalogueHoldsOnlyKeysInUse) {
    // The source catalogue is read from disk, relative to the working directory, because the
    // compiled .qm is not searched by pattern.
    QFile catalogue("../resources/translation/qttw_en.ts");
    ASSERT_TRUE(catalogue.open(QIODevice::ReadOnly));
    const QSet<QString> listed = Matches({QString::fromUtf8(catalogue.readAll())},
                                         QRegularExpression(R"RE(<source>(APP_STRINGS_[A-Za-z0-9_]+)</source>)RE"));
    const QSet<QString> named = Matches(SourceTexts(), QRegularExpression(R"RE("(APP_STRINGS_[A-Za-z0-9_]+)")RE"));
    ASSERT_FALSE(listed.isEmpty());
    for (const QString &key : listed) {
        EXPECT_TRUE(named.contains(key)) << key.toStdString() << " is in the catalogue but no code names it";
    }
}

TEST(TWResources, FontsAndTonesAreBundled) {
    for (const char *path : {":/fonts/avenir_light.ttf", ":/fonts/avenir_black.ttf", ":/fonts/LICENSE-DejaVu.txt",
                             ":/qss/default.qss"}) {
        EXPECT_TRUE(QFile::exists(path)) << path;
    }
    for (const char *tone : {"entryTone", "exitTone", "newPrivateChat", "incomingCall", "directCall",
                             "SoftwareUpdate"}) {
        QFile file(QString(":/sounds/%1.wav").arg(tone));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << tone;
        // Only the first 12 bytes decide: "RIFF" at 0 to 3, a size at 4 to 7, "WAVE" at 8 to 11. A
        // shorter file yields a shorter head and fails the comparison rather than reading past its
        // end.
        const QByteArray head = file.read(44);
        EXPECT_TRUE(head.startsWith("RIFF") && head.mid(8, 4) == "WAVE") << tone;
        EXPECT_GT(file.size(), 1000) << tone;
    }
}

}  // namespace
