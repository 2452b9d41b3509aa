// Demo content for a first run: a demo account with two friends, three
// spaces (one of them a pending invitation), rooms and some chat history.
#pragma once
#include <string>

// Seeds when the database was just created (isNewDatabase); either way
// prints the demo credentials. False when seeding failed.
bool DemoSeed_Run(bool isNewDatabase, const std::string& demoPassword);
