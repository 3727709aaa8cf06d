/*
 * Reads JSON objects while keeping every top-level member: a SAX handler rebuilds nested values on
 * a stack and hands each completed top-level value out with its key, in document order and
 * duplicates included, which a parsed object would merge. JsonFields maps keys, matched without
 * regard to ASCII case, to setters; apply runs them in member order, so a later duplicate
 * overwrites an earlier one, null and unknown keys are skipped, and the first wrong type stops the
 * read. Callers register fields, call parseObjectMembers, then apply.
 */
#include "common/json_input.hpp"

#include <algorithm>
#include <limits>

namespace bmoor {

namespace {

using ordered_json = nlohmann::ordered_json;

// Builds the value tree and keeps the top-level object's members as a list.
class MemberCollector : public nlohmann::json_sax<ordered_json> {
public:
    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool string(string_t& value) override { return add(value); }
    // Binary values only come from binary formats, never from JSON text; they are treated as null.
    bool binary(binary_t&) override { return add(nullptr); }

    // The root object gets no stack entry, so its members reach add with an empty stack and become
    // JsonMembers; nested objects are built on the stack.
    bool start_object(std::size_t) override {
        if (stack_.empty() && !rootSeen_) {
            rootSeen_ = true;
            rootIsObject_ = true;
            return true;
        }
        stack_.push_back(ordered_json::object());
        return true;
    }
    // Keys wait on a stack until their value is complete: in {"a":{"b":1}}, "b" is taken by 1
    // first, and "a" is taken when the inner object closes.
    bool key(string_t& value) override {
        keys_.push_back(value);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        // A root array marks the root as seen but not as an object, so every value inside it is
        // dropped and parsing later fails as "not an object".
        if (!rootSeen_) {
            rootSeen_ = true;
            return true;
        }
        stack_.push_back(ordered_json::array());
        return true;
    }
    bool end_array() override { return close(); }
    // Returning false stops the parse after recording the library's message.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        error_ = error.what();
        return false;
    }

    const std::string& error() const { return error_; }
    bool rootIsObject() const { return rootIsObject_; }
    std::vector<JsonMember>& members() { return members_; }

private:
    bool add(ordered_json value) {
        if (!rootSeen_) {
            // The first value with no root seen yet is a scalar root.
            rootSeen_ = true;  // a scalar at the top: not an object
            return true;
        }
        if (!rootIsObject_) return true;
        // Inside nested objects operator[] replaces a repeated key, so only top-level duplicates
        // are kept as separate members.
        if (stack_.empty()) {
            members_.push_back({takeKey(), std::move(value)});
        } else if (stack_.back().is_array()) {
            stack_.back().push_back(std::move(value));
        } else {
            stack_.back()[takeKey()] = std::move(value);
        }
        return true;
    }
    bool close() {
        // An empty stack here means the root closed; otherwise the finished container is added to
        // its parent like a scalar.
        if (stack_.empty()) return true;  // end of the root
        ordered_json finished = std::move(stack_.back());
        stack_.pop_back();
        return add(std::move(finished));
    }
    std::string takeKey() {
        std::string key = std::move(keys_.back());
        keys_.pop_back();
        return key;
    }

    std::vector<ordered_json> stack_;
    std::vector<std::string> keys_;
    std::vector<JsonMember> members_;
    std::string error_;
    bool rootSeen_ = false;
    bool rootIsObject_ = false;
};

std::string typeName(const ordered_json& value) {
    if (value.is_number()) return "number";
    return value.type_name();
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // ranges::equal also compares lengths, and only A–Z fold, so "Key" matches "KEY" but other
    // bytes must match exactly.
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::unexpected<Error> wrongType(const std::string& key, const ordered_json& value, std::string_view wanted) {
    // Gives e.g. json: cannot read string into field "size" of type int64.
    return fail("json: cannot read " + typeName(value) + " into field \"" + key + "\" of type " + std::string(wanted));
}

}  // namespace

Result<std::vector<JsonMember>> parseObjectMembers(std::string_view text, TrailingInput trailing) {
    MemberCollector collector;
    // Strict parsing fails on anything but whitespace after the value; Ignore accepts e.g. {"a":1}
    // followed by other text.
    bool strict = trailing == TrailingInput::Refuse;
    bool ok = ordered_json::sax_parse(text, &collector, nlohmann::detail::input_format_t::json, strict);
    if (!ok) return fail(collector.error().empty() ? "json: invalid input" : collector.error());
    if (!collector.rootIsObject()) return fail("json: value is not an object");
    return std::move(collector.members());
}

JsonFields& JsonFields::text(std::string key, std::string& target) {
    // The key is copied for the error text; the target is held by reference and must outlive
    // apply.
    return custom(key, [key, &target](const ordered_json& value) -> Result<> {
        if (!value.is_string()) return wrongType(key, value, "string");
        target = value.get<std::string>();
        return {};
    });
}

JsonFields& JsonFields::integer(std::string key, int64_t& target) {
    return custom(key, [key, &target](const ordered_json& value) -> Result<> {
        // Unsigned values above INT64_MAX fail rather than wrap, e.g. 9223372036854775808; floats
        // such as 1.0 fail the integer check.
        if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
            return wrongType(key, value, "int64");
        if (!value.is_number_integer()) return wrongType(key, value, "int64");
        target = value.get<int64_t>();
        return {};
    });
}

JsonFields& JsonFields::boolean(std::string key, bool& target) {
    return custom(key, [key, &target](const ordered_json& value) -> Result<> {
        if (!value.is_boolean()) return wrongType(key, value, "bool");
        target = value.get<bool>();
        return {};
    });
}

JsonFields& JsonFields::custom(std::string key, Setter setter) {
    fields_.push_back({std::move(key), std::move(setter)});
    return *this;
}

const JsonFields::Field* JsonFields::find(std::string_view key) const {
    // Linear scan; when a key is registered twice, the first registration wins.
    for (const auto& field : fields_)
        if (equalsIgnoringAsciiCase(field.key, key)) return &field;
    return nullptr;
}

Result<> JsonFields::apply(const std::vector<JsonMember>& members) const {
    for (const auto& member : members) {
        const Field* field = find(member.key);
        if (field == nullptr || member.value.is_null()) continue;
        // Stops at the first failing setter; targets set by earlier members keep their new values.
        if (auto ok = field->set(member.value); !ok) return ok;
    }
    return {};
}

Result<> JsonFields::apply(const ordered_json& object) const {
    if (!object.is_object()) return fail("json: cannot read " + typeName(object) + " into an object");
    std::vector<JsonMember> members;
    // An object value has already merged duplicate keys, so only one member per key reaches the
    // setters.
    for (const auto& [key, value] : object.items()) members.push_back({key, value});
    return apply(members);
}

}  // namespace bmoor
