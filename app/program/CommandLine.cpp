/*
 * Answers the command-line options that need no window: help, version, the signature check of .ddd
 * files and the list of drivers due. A quick scan of argv first decides whether any such option is
 * present; only then is a console application made, Qt's texts switched to Czech and the full
 * parser set up. The first matching action wins, in the order verify, due, version, help text, and
 * the number returned is the process exit code.
 */
#include "app/program/CommandLine.h"

#include "app/errors/ErrorDisplay.h"
#include "app/program/DueCommand.h"
#include "app/program/QtTranslation.h"
#include "verify/VerifyCommand.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#ifndef KORVAN_VERSION
#error "KORVAN_VERSION must be defined by the build"
#endif

namespace {

// Matches exact spellings and the "=" forms of the options that take a value; "--due" takes none,
// so it has no "=" form, and any other argument, an unknown option included, leaves the decision
// to the arguments after it.
bool isInformationOption(const char *argument)
{
    for (const char *option :
         {"-h", "--help", "-?", "--help-all", "-v", "--version", "--verify", "--at", "--due", "--days"}) {
        if (std::strcmp(argument, option) == 0)
            return true;
    }
    for (const char *prefix : {"--verify=", "--at=", "--days="}) {
        if (std::string_view(argument).starts_with(prefix))
            return true;
    }
    return false;
}

} // namespace

std::optional<int> answerInformationOptions(int argc, char *argv[])
{
    bool asked = false;
    // Stops at the first information option; with none, no QCoreApplication is made here and the
    // caller goes on to start the window.
    for (int i = 1; i < argc && !asked; ++i)
        asked = isInformationOption(argv[i]);
    if (!asked)
        return std::nullopt;

    // The parser reads QCoreApplication::arguments(), so the application must exist before parse
    // is called; it lives only until this function returns.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvan"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVAN_VERSION));
    // Installed before the parser is set up so that its own option texts and error messages come
    // out in Czech.
    installCzechQtTranslation(application);

    QCommandLineParser parser;
    parser.setApplicationDescription(
            ApplicationTitle
            + QStringLiteral(": stažení dat z karet řidičů digitálního tachografu do souborů .ddd a jejich odeslání "
                             "na server firmy. Bez voleb otevře okno programu."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // An office checks its archive without a window.
    const QCommandLineOption verify(
            QStringLiteral("verify"),
            QStringLiteral("Ověří podpisy souborů .ddd (jednoho nebo více, další soubory následují) až ke kořenovým "
                           "klíčům EU a vypíše řádek za každý soubor a souhrn; návratový kód 0 jen když je vše "
                           "ověřeno, 1 když ne, 2 když některý soubor nelze přečíst."),
            QStringLiteral("soubor"));
    parser.addOption(verify);
    const QCommandLineOption at(QStringLiteral("at"),
                                QStringLiteral("Čas stažení souborů, jejichž název ho neuvádí: RRRR-MM-DD nebo "
                                               "RRRR-MM-DDTHH:MM (místní čas)."),
                                QStringLiteral("čas"));
    parser.addOption(at);
    // An office mails itself the drivers due soon, from cron.
    const QCommandLineOption due(QStringLiteral("due"),
                                 QStringLiteral("Vypíše řidiče, jejichž karta bude nutné vyčíst do zadaného počtu dnů "
                                                "nebo už je nutné ji vyčíst, ze všech stažení v historii (i sdílené): "
                                                "číslo karty, držitel, poslední stažení (datum a počítač), datum, "
                                                "zbývající dny; oddělené tabulátorem."));
    parser.addOption(due);
    const QCommandLineOption dueDays(QStringLiteral("days"), QStringLiteral("Počet dnů pro --due (výchozí 7)."),
                                     QStringLiteral("dny"), QStringLiteral("7"));
    parser.addOption(dueDays);
    parser.addPositionalArgument(QStringLiteral("soubory"), QStringLiteral("Další soubory k ověření."),
                                 QStringLiteral("[soubor...]"));
    // An unknown option, or an option that needs a value given without one, ends here with exit
    // code 2.
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "%s\n", parser.errorText().toLocal8Bit().constData());
        return 2;
    }
    // Help given together with --verify or --due wins over running the command and falls through
    // to the help text at the end.
    if (parser.isSet(verify) && !parser.isSet(help)) {
        VerifyCommandOptions options;
        if (parser.isSet(at)) {
            options.at = timeFromAtOption(parser.value(at).toStdString());
            if (!options.at) {
                std::fprintf(stderr, "--at %s: expected YYYY-MM-DD or YYYY-MM-DDTHH:MM\n",
                             parser.value(at).toLocal8Bit().constData());
                return 2;
            }
        }
        std::vector<std::string> paths;
        // The option's values come before the positional ones: "--verify a.ddd b.ddd --verify
        // c.ddd" gives a.ddd, c.ddd, b.ddd, each turned into local file-name bytes by
        // QFile::encodeName.
        for (const QString &path : parser.values(verify) + parser.positionalArguments())
            paths.push_back(QFile::encodeName(path).toStdString());
        std::cout.flush();
        return runVerifyCommand(paths, std::cout, options);
    }
    if (parser.isSet(due) && !parser.isSet(help)) {
        bool number = false;
        // The value is "7" when --days is absent; "-1", "abc" or an empty value end with 2, while
        // 0 is accepted.
        const int days = parser.value(dueDays).toInt(&number);
        if (!number || days < 0) {
            std::fprintf(stderr, "--days %s: expected a whole number of days, 0 or more\n",
                         parser.value(dueDays).toLocal8Bit().constData());
            return 2;
        }
        return runDueCommand(days, std::cout, std::cerr);
    }
    // Also reached when --help and --version are both given, and the version is printed rather
    // than the help.
    if (parser.isSet(version)) {
        std::printf("korvan %s\n", KORVAN_VERSION);
        return 0;
    }
    // Also reached for --at or --days given alone, which have no effect without --verify or --due.
    std::printf("%s", parser.helpText().toLocal8Bit().constData());
    return 0;
}
