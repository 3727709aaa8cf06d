#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace bmoor {

struct JsonMember {
    std::string key;
    nlohmann::ordered_json value;
};

enum class TrailingInput { Refuse, Ignore };

// The members of a JSON object in document order, duplicates kept, so that a
// later key wins over an earlier one in any letter case. Fails when the text is
// not JSON or its value is not an object.
Result<std::vector<JsonMember>> parseObjectMembers(std::string_view text, TrailingInput trailing);

// Reading rules shared by every JSON object we accept: keys match fields
// without regard to ASCII letter case, unknown keys are ignored, null leaves a
// field unchanged, and a value of the wrong type fails the whole read.
class JsonFields {
public:
    using Setter = std::function<Result<>(const nlohmann::ordered_json&)>;

    JsonFields& text(std::string key, std::string& target);
    JsonFields& integer(std::string key, int64_t& target);
    JsonFields& boolean(std::string key, bool& target);
    JsonFields& custom(std::string key, Setter setter);

    Result<> apply(const std::vector<JsonMember>& members) const;
    Result<> apply(const nlohmann::ordered_json& object) const;

private:
    struct Field {
        std::string key;
        Setter set;
    };
    const Field* find(std::string_view key) const;
    std::vector<Field> fields_;
};

}  // namespace bmoor
