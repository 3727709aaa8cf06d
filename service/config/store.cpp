/*
 * Keeps one process-wide Config in memory, guarded by a shared_mutex, and mirrors it to
 * config.json. Load must run first, because it sets the file path and the current value. Get takes
 * a shared lock and returns a copy. Save, ConfirmDevice and Update take the exclusive lock and
 * hold it through the file write.
 */
#include "config/store.hpp"

#include <mutex>
#include <optional>
#include <shared_mutex>

#include "common/atomic_file.hpp"
#include "common/read_file.hpp"
#include "config/config_json.hpp"

namespace bmoor::config {

namespace {

struct ProcessStore {
    std::shared_mutex mu;
    std::optional<Config> current;
    std::filesystem::path filePath;
};

// A function-local static, built on first use; its initialization is thread-safe.
ProcessStore& store() {
    static ProcessStore instance;
    return instance;
}

// Writes `current` to `filePath`; the caller holds the exclusive lock.
Result<> save(ProcessStore& s) {
    if (auto made = createDirectories(s.filePath.parent_path(), 0700); !made) return made;
    return writeFileAtomically(s.filePath, encodeFile(*s.current), 0600);
}

}  // namespace

Result<Config> Load() {
    ProcessStore& s = store();
    std::unique_lock lock(s.mu);
    auto dir = Dir();
    if (!dir) return std::unexpected(dir.error());
    s.filePath = *dir / "config.json";
    // Cleared first, so a failed Load leaves Get returning an empty Config instead of the previous
    // one.
    s.current.reset();

    auto file = readFileIfExists(s.filePath);
    if (!file) return std::unexpected(file.error());
    if (!file->has_value()) {
        s.current = defaults();
        // Only a missing file is written here; an existing file is never rewritten by Load, even
        // when it is partial.
        if (auto written = save(s); !written) return std::unexpected(written.error());
        return *s.current;
    }
    Config loaded = defaults();
    // Decoding over defaults() fills keys absent from the file with default values. On a decode
    // error, current stays empty.
    if (auto decoded = decodeInto(**file, loaded); !decoded) return std::unexpected(decoded.error());
    s.current = loaded;
    return loaded;
}

Config Get() {
    ProcessStore& s = store();
    std::shared_lock lock(s.mu);
    // Before a successful Load this is a value-initialized Config with Port 0, not defaults().
    return s.current.value_or(Config{});
}

Result<> Save(const Config& config) {
    ProcessStore& s = store();
    std::unique_lock lock(s.mu);
    s.current = config;
    return save(s);
}

bool ConfirmDevice(const std::string& id) {
    ProcessStore& s = store();
    std::unique_lock lock(s.mu);
    if (!s.current) return false;
    for (auto& device : s.current->Devices) {
        if (device.ID != id) continue;
        device.Confirmed = true;
        (void)save(s);
        return true;
    }
    return false;
}

Result<> Update(const std::function<void(Config&)>& change) {
    ProcessStore& s = store();
    std::unique_lock lock(s.mu);
    // If no Load has succeeded, the change is applied to an empty Config, and that is what gets
    // written.
    if (!s.current) s.current = Config{};
    change(*s.current);
    return save(s);
}

}  // namespace bmoor::config
