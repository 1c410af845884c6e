/*
 * Turns the loosely typed arguments of QML bindings into the types that the rules in kit, images
 * and Theme take, and hands their answers back. No call keeps state, so a result follows from its
 * arguments alone.
 */
#include "ui/UiKit.h"

#include "model/Initials.h"
#include "ui/Theme.h"
#include "ui/ViewRules.h"
#include "ui/images/ImageAddress.h"

namespace {

std::optional<QString> optionalText(const QVariant& v)
{
    // A null or undefined from QML counts as no value, while an empty string stays a present one,
    // so the rules can tell the two apart.
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

} // namespace

UiKit::UiKit(QObject* parent)
    : QObject(parent)
{
}

QString UiKit::initials(const QVariant& name) const { return kit::avatarInitials(optionalText(name)); }

QString UiKit::spokenLabel(const QString& drawn) const
{
    // Only text that has letters, all of them capitals, is reworded: "Admin" fails the first test
    // and "123" the second.
    if (drawn != drawn.toUpper() || drawn == drawn.toLower())
        return drawn;
    QString words = drawn.toLower();
    words.replace(u'_', u' ');
    words.replace(QStringLiteral("..."), QStringLiteral("…"));
    if (!words.isEmpty())
        words[0] = words[0].toUpper();
    return words.trimmed();
}

QString UiKit::singleInitial(const QVariant& name) const { return ::avatarInitials(optionalText(name)); }

bool UiKit::hasGradient(const QVariant& raw) const { return kit::resolveGradient(optionalText(raw)).has_value(); }

QColor UiKit::gradientStart(const QVariant& raw) const
{
    const auto g = kit::resolveGradient(optionalText(raw));
    // A name that resolves to nothing gives an invalid QColor, not a default gradient.
    return g ? Theme::gradientColors(*g)[0] : QColor();
}

QColor UiKit::gradientEnd(const QVariant& raw) const
{
    const auto g = kit::resolveGradient(optionalText(raw));
    return g ? Theme::gradientColors(*g)[1] : QColor();
}

bool UiKit::isFetchable(const QString& address) const { return images::fetchableUrl(address).has_value(); }

bool UiKit::circleHit(qreal x, qreal y, qreal size, qreal hitInset) const
{
    return kit::circleHit(QPointF(x, y), size, hitInset);
}

bool UiKit::showsHoverLayers(bool isHovered, bool isSelected) const
{
    return kit::rowStyleState(isHovered, isSelected).hoverFill;
}

bool UiKit::showsGlass(bool isHovered, bool isSelected) const
{
    return kit::rowStyleState(isHovered, isSelected).glass;
}
