/*
 * Answers information options and ends without a window. Otherwise it sets up the Qt application
 * with Czech Qt translation, its names and a five-size icon, then shows the main form, which
 * termination signals close, and runs the event loop.
 */
#include "app/errors/ErrorDisplay.h"
#include "app/program/CommandLine.h"
#include "app/program/QtTranslation.h"
#include "app/program/TerminationSignals.h"
#include "app/window/MainUnit.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    if (const std::optional<int> answered = answerInformationOptions(argc, argv))
        return *answered;

    QApplication application(argc, argv);
    installCzechQtTranslation(application);
    QApplication::setApplicationName(QStringLiteral("korvan"));
    QApplication::setApplicationDisplayName(ApplicationTitle);
    QApplication::setDesktopFileName(QStringLiteral("korvan"));
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128})
        icon.addFile(QStringLiteral(":/korvan/icon-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);

    TMainForm MainForm;
    closeOnTerminationSignals(MainForm);
    MainForm.show();
    return application.exec();
}
