/*
 * Looks for an installed software centre, reports whether a check is possible, and launches the
 * one found. start() has to come first: checkForUpdates() uses the program stored there and does
 * nothing without one.
 */
#include "platform/SoftwareUpdate.h"

#include "model/Log.h"

#include <QProcess>
#include <QStandardPaths>

std::optional<DesktopSoftwareCentre::Program> DesktopSoftwareCentre::find()
{
    // The order is the preference: with both installed, gnome-software is taken.
    static const Program known[] = {
        { QStringLiteral("gnome-software"), { QStringLiteral("--mode=updates") } },
        { QStringLiteral("plasma-discover"), { QStringLiteral("--mode"), QStringLiteral("update") } },
    };
    for (const Program& program : known) {
        const QString path = QStandardPaths::findExecutable(program.executable);
        if (!path.isEmpty())
            return Program { path, program.arguments };
    }
    return std::nullopt;
}

void DesktopSoftwareCentre::start()
{
    m_program = find();
    Q_EMIT canCheckForUpdatesChanged(m_program.has_value());
}

void DesktopSoftwareCentre::checkForUpdates()
{
    if (!m_program)
        return;
    if (!QProcess::startDetached(m_program->executable, m_program->arguments))
        Log::line(QStringLiteral("[Updater] Could not open ") + m_program->executable);
}
