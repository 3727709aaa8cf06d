#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "common/error.hpp"
#include "config/config.hpp"

// The process-wide configuration: one current Config, one file, one lock.
namespace bmoor::config {

// Reads config.json, or creates it with the defaults when it does not exist.
// Must be called first; may be called again (tests do, with another home).
Result<Config> Load();

// A snapshot of the current configuration.
Config Get();

// Makes `config` current, then writes the file. Memory keeps the new
// configuration even when the write fails.
Result<> Save(const Config& config);

// Marks the first device with this ID confirmed and saves (a failed write is
// ignored). False when no device carries the ID.
bool ConfirmDevice(const std::string& id);

// Read-modify-write under the exclusive lock, held until the file is written,
// so concurrent pairings, revocations, settings saves and confirmations never
// lose each other's changes.
Result<> Update(const std::function<void(Config&)>& change);

// The folder holding config.json, cert.pem and key.pem.
Result<std::filesystem::path> Dir();

std::string defaultSaveFolder();
Config defaults();

}  // namespace bmoor::config
