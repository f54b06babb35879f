#pragma once

// The history's behaviour on both engines: each test gets an empty history of its own, in an
// SQLite file in its temporary folder or in a database of its own on the test program's private
// PostgreSQL server, which starts at the first test that needs it and stops as the program ends.
// A server that cannot start fails the test; it never skips it.

#include "history/HistoryLocation.h"

#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

#include <string>

using Engine = HistoryLocation::Engine;

// A new, empty history: at sqlitePath, or a new database on the server.
HistoryLocation freshHistory(Engine engine, const QString &sqlitePath);

// Runs SQL on the history as its owner would, outside the program: true when it ran. value()
// gives the first column of the first row.
bool rawExec(const HistoryLocation &location, const QString &sql);
QVariant rawValue(const HistoryLocation &location, const QString &sql);

// The schema version as the engine stores it, and setting it as an older or newer program would.
QString versionQuery(Engine engine);
QString setVersionStatement(Engine engine, int version);

std::string engineName(const testing::TestParamInfo<Engine> &info);

#define KORVAN_ON_BOTH_ENGINES(suite) \
    INSTANTIATE_TEST_SUITE_P(Engines, suite, testing::Values(Engine::Sqlite, Engine::Postgres), engineName)
