/*
 * Checks config encoding and decoding. The tests cover the exact indented text and round trips of
 * every field, including a negative port and a line separator in a path. They also cover
 * case-insensitive keys that leave absent fields untouched, and wrong types failing the read.
 */
#include <gtest/gtest.h>

#include "config/config_json.hpp"

namespace bmoor::config {
namespace {

TEST(ConfigJson, WritesFieldsInRecordOrderWithDevices) {
    Config config{.SaveFolder = "/p/A&B <x>",
                  .Port = 47652,
                  .LaunchOnLogin = true,
                  .BroadcastOnLAN = false,
                  .Devices = {{"0123abcd", "Anna's \"phone\"", "t1", true}}};
    EXPECT_EQ(encodeFile(config),
              "{\n"
              "  \"saveFolder\": \"/p/A\\u0026B \\u003cx\\u003e\",\n"
              "  \"port\": 47652,\n"
              "  \"launchOnLogin\": true,\n"
              "  \"broadcastOnLAN\": false,\n"
              "  \"devices\": [\n"
              "    {\n"
              "      \"id\": \"0123abcd\",\n"
              "      \"name\": \"Anna's \\\"phone\\\"\",\n"
              "      \"token\": \"t1\",\n"
              "      \"confirmed\": true\n"
              "    }\n"
              "  ]\n"
              "}");
}

TEST(ConfigJson, RoundTripsEveryField) {
    Config config{.SaveFolder = "/home/u/Pictures & more\u2028",
                  .Port = -3,
                  .LaunchOnLogin = true,
                  .BroadcastOnLAN = true,
                  .Devices = {{"a", "b", "c", false}, {"d", "e", "f", true}}};
    Config read;
    ASSERT_TRUE(decodeInto(encodeFile(config), read));
    EXPECT_EQ(read, config);
}

TEST(ConfigJson, KeysMatchWithoutCaseAndMissingKeysKeepDefaults) {
    // The starting values stand in for defaults: keys absent from the JSON must leave them as they
    // are, and "extra" is ignored.
    Config config{.SaveFolder = "default", .Port = 1, .LaunchOnLogin = false, .BroadcastOnLAN = true, .Devices = {}};
    ASSERT_TRUE(decodeInto(R"({"BroadcastOnLAN": false, "DEVICES": [{"ID": "x", "Confirmed": true}], "extra": 1})",
                           config));
    EXPECT_EQ(config.SaveFolder, "default");
    EXPECT_EQ(config.Port, 1);
    EXPECT_FALSE(config.BroadcastOnLAN);
    ASSERT_EQ(config.Devices.size(), 1u);
    // Device keys also match ignoring case; name and token are absent, so they stay empty.
    EXPECT_EQ(config.Devices[0], (Device{"x", "", "", true}));
}

TEST(ConfigJson, WrongTypesFailTheRead) {
    // Covers an object in place of the array, a non-object element, a string for a boolean, an
    // array for a string, and empty input.
    for (const char* json : {R"({"devices": {}})", R"({"devices": [1]})", R"({"devices": [{"confirmed": "yes"}]})",
                             R"({"saveFolder": []})", ""}) {
        Config config;
        EXPECT_FALSE(decodeInto(json, config)) << json;
    }
}

}  // namespace
}  // namespace bmoor::config
