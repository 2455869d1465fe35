// Value sets: Add, the indexer, lookups and kinds read back exactly.
#include "appservice/ValueSet.h"

#include <gtest/gtest.h>

using namespace winrt;
using winrt::Windows::Foundation::Collections::ValueSet;

// Each test fills a small set and reads it back, pinning that keys are case-sensitive, entries
// keep their place and values keep their exact kind.
TEST(ValueSetTest, AddRefusesAPresentKeyAndInsertReplacesInPlace) {
    ValueSet set;
    set.Add(u"success", box_value(true));
    set.Add(u"Success", box_value(false));
    EXPECT_THROW(set.Add(u"success", box_value(false)), hresult_invalid_argument);
    // Insert answers true when it replaced a value and false when the key was new.
    EXPECT_TRUE(set.Insert(u"success", box_value(false)));
    EXPECT_FALSE(set.Insert(u"videoList", box_value(com_array_hstring{u"a"})));
    // "success" and "Success" count separately, and the refused Add left nothing behind.
    ASSERT_EQ(set.Size(), 3u);
    auto entries = set.Entries();
    EXPECT_EQ(entries[0].first, hstring(u"success"));
    EXPECT_FALSE(unbox_value<bool>(entries[0].second));
    EXPECT_TRUE(unbox_value<bool>(set.Lookup(u"Success")) == false);
}

TEST(ValueSetTest, MissingKeysAndOtherKindsFail) {
    ValueSet set;
    set.Insert(u"REQUEST_SERVICE_TYPE", box_value<std::int32_t>(2));
    EXPECT_THROW(set.Lookup(u"request_service_type"), hresult_out_of_bounds);
    EXPECT_FALSE(set.TryLookup(u"missing"));
    // Unboxing converts nothing: an int32 of 2 is neither text nor a true bool.
    EXPECT_THROW(unbox_value<hstring>(set.Lookup(u"REQUEST_SERVICE_TYPE")), hresult_no_interface);
    EXPECT_THROW(unbox_value<bool>(set.Lookup(u"REQUEST_SERVICE_TYPE")), hresult_no_interface);
    EXPECT_EQ(unbox_value<std::int32_t>(set.Lookup(u"REQUEST_SERVICE_TYPE")), 2);
}

TEST(ValueSetTest, CopiesShareOneSet) {
    ValueSet a;
    // The copy is a second handle, so an insert through b shows in a.
    ValueSet b = a;
    b.Insert(u"k", box_value(u"v"));
    EXPECT_EQ(a.Size(), 1u);
    EXPECT_TRUE(a == b);
}
