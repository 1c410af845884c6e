#include "Sorting.h"

#include <QCollator>
#include <QLocale>

namespace store {

int localizedCompare(const QString& a, const QString& b)
{
    // Qt compares code points under the C locale and ignores numeric mode
    // there; a user without a locale still expects "Org 2" before "org 10".
    static thread_local QCollator collator = [] {
        QLocale locale = QLocale::system();
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator c(locale);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setNumericMode(true);
        return c;
    }();
    return collator.compare(a, b);
}

} // namespace store
