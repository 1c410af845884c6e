#pragma once

#include <QCoreApplication>
#include <QTranslator>

// A string table with an entry for every text, each the source between
// guillemets: a text shown unmarked never went through the table.
class MarkingTranslator : public QTranslator {
public:
    static QString marked(const QString& source) { return u'\u00AB' + source + u'\u00BB'; }

    bool isEmpty() const override { return false; }
    QString translate(const char*, const char* source, const char* = nullptr, int = -1) const override
    {
        return marked(QString::fromUtf8(source));
    }
};

// Installed for as long as it lives.
struct MarkedTexts {
    MarkingTranslator translator;
    MarkedTexts() { QCoreApplication::installTranslator(&translator); }
    ~MarkedTexts() { QCoreApplication::removeTranslator(&translator); }
    MarkedTexts(const MarkedTexts&) = delete;
    MarkedTexts& operator=(const MarkedTexts&) = delete;
};
