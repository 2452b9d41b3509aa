// Test fixture: a PostgreSQL server of the test's own, made with initdb in a
// temporary folder and run as the "postgres" user when the test runs as root
// (PostgreSQL refuses root). It listens on a random port of its own
// 127.0.0.X address, with a password, and stops when the test process ends
// (a crashed test takes it down too). Each caller gets a fresh database.
//
//   std::string why;
//   if (!PostgresServer_Available(&why)) GTEST_SKIP() << why;
//   std::string url = PostgresServer_NewDatabase();  // postgresql://velto:...@127.0.0.X:port/db_N
#pragma once
#include <string>

// False, with the reason, when the PostgreSQL binaries are not installed.
bool PostgresServer_Available(std::string* why);
// A fresh, empty database on the process's server (started at the first
// call); its URL, or empty when the server could not start (the reason is
// printed to stderr).
std::string PostgresServer_NewDatabase();
// The same URL with another password, refused by the server.
std::string PostgresServer_WrongPasswordUrl(const std::string& url);
// Runs one SQL statement on a database; false on error.
bool PostgresServer_Run(const std::string& url, const std::string& sql);
// Stops the server at once (as a crash would) or starts it again on the
// same address and folder, for the tests of a lost database.
void PostgresServer_Kill();
bool PostgresServer_Resume();
