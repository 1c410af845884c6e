// Headers nearly every translation unit parses, compiled once per build.
// Only headers that read no per-module or per-directory macro (QT_GUI_LIB,
// QT_TESTCASE_BUILDDIR) may be listed, so one compiled copy serves targets
// that link different Qt modules; QtTest reads both and stays out.
#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

// A target that does not link QCoro simply parses without it.
#if __has_include(<QCoro/QCoroTask>)
#include <QCoro/QCoroTask>
#endif
