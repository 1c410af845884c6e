#pragma once

#include <QString>

#include <optional>

// The text's first grapheme cluster in capitals: a flag, a skin-toned emoji
// or a decomposed accent stays whole, and the capital form may be longer
// ("ß" gives "SS"). Empty for an empty text.
QString firstCharacterCapitalized(const QString& text);

// The text of an avatar placeholder: the name's first character in capitals,
// "?" without a name. A leading space is kept, so such a placeholder looks
// blank.
QString avatarInitials(const std::optional<QString>& name);

// The letters on a person's avatar in the sidebar's rows, the member rows and
// beside their messages: the first characters of the first two
// space-separated pieces, else the untrimmed first character; in capitals,
// "?" without a name.
QString nameInitials(const std::optional<QString>& name);
