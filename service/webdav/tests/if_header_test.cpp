/*
 * Tests parseIfHeader on WebDAV If header text: untagged lists, lists tagged with a resource, Not,
 * lock tokens in angle brackets and entity tags in square brackets, and text it must refuse.
 */
#include <gtest/gtest.h>

#include "webdav/if_header.hpp"

namespace bmoor::webdav {
namespace {

TEST(IfHeader, ParsesUntaggedListsWithNotAndEntityTags) {
    auto header = parseIfHeader(R"((<urn:uuid:1> ["etag"]) (Not <DAV:no-lock>))");
    ASSERT_TRUE(header);
    ASSERT_EQ(header->lists.size(), 2u);
    EXPECT_FALSE(header->lists[0].resourceTag);
    ASSERT_EQ(header->lists[0].conditions.size(), 2u);
    EXPECT_EQ(header->lists[0].conditions[0].value, "urn:uuid:1");
    EXPECT_TRUE(header->lists[0].conditions[1].isEntityTag);
    // Entity tags keep their quotes, while lock tokens lose their angle brackets.
    EXPECT_EQ(header->lists[0].conditions[1].value, "\"etag\"");
    EXPECT_TRUE(header->lists[1].conditions[0].negated);
    EXPECT_EQ(header->lists[1].conditions[0].value, "DAV:no-lock");
}

TEST(IfHeader, ParsesTaggedListsWithTheirResources) {
    auto header = parseIfHeader(R"(<http://h/a> (<t1>) (<t2>) <http://h/b> (["e"]))");
    ASSERT_TRUE(header);
    ASSERT_EQ(header->lists.size(), 3u);
    EXPECT_EQ(*header->lists[1].resourceTag, "http://h/a");
    EXPECT_EQ(*header->lists[2].resourceTag, "http://h/b");
}

TEST(IfHeader, RefusesMalformedHeaders) {
    // Refused inputs include empty lists or conditions, unclosed brackets, a tag with no list, Not
    // with nothing after it, bare words, and untagged lists mixed with tagged ones.
    for (const char* text : {"", "()", "(<t1>", "<http://h/a>", "(<t1>) <http://h/a> (<t2>)", "(<>)", "([])",
                             "(Not)", "(token)", "<http://h/a (<t>)"}) {
        EXPECT_FALSE(parseIfHeader(text)) << text;
    }
}

}  // namespace
}  // namespace bmoor::webdav
