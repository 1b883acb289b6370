#include "center/receiver/plist_node.hpp"

#include "center/receiver/big_endian.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace {

using namespace Velmar::Http::Receiver;

// Writes binary property lists object by object, so a list may hold what libplist never writes:
// a container referred to twice, or from inside itself. Offsets take four bytes, references two.
class ListBuilder {
public:
    std::uint16_t key(char letter) { return add({kString, {}, letter}); }
    std::uint16_t array(std::vector<std::uint16_t> elements) { return add({kArray, std::move(elements)}); }
    std::uint16_t dictionary(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& entries) {
        std::vector<std::uint16_t> references;
        for (const auto& entry : entries) references.push_back(entry.first);
        for (const auto& entry : entries) references.push_back(entry.second);
        return add({kDictionary, std::move(references)});
    }
    // Arrays nested `depth` deep, the innermost one empty; the outermost is returned.
    std::uint16_t chain(int depth) {
        std::uint16_t inner = array({});
        for (int level = 1; level < depth; ++level) inner = array({inner});
        return inner;
    }
    void setElements(std::uint16_t container, std::vector<std::uint16_t> elements) {
        objects_[container].references = std::move(elements);
    }

    core::Bytes bytes(std::uint16_t top) const {
        core::Bytes out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<std::uint64_t> offsets;
        for (const auto& object : objects_) {
            offsets.push_back(out.size());
            if (object.type == kString) {
                out.insert(out.end(), {0x51, static_cast<std::uint8_t>(object.letter)});
                continue;
            }
            const std::size_t count = object.type == kDictionary ? object.references.size() / 2 : object.references.size();
            if (count < 15) {
                out.push_back(static_cast<std::uint8_t>(object.type << 4 | count));
            } else {
                out.insert(out.end(), {static_cast<std::uint8_t>(object.type << 4 | 0x0F), 0x10});
                out.push_back(static_cast<std::uint8_t>(count));
            }
            for (const auto reference : object.references) append(out, reference, 2);
        }
        const std::uint64_t table = out.size();
        for (const auto offset : offsets) append(out, offset, 4);
        out.insert(out.end(), {0, 0, 0, 0, 0, 0, 4, 2});
        append(out, objects_.size(), 8);
        append(out, top, 8);
        append(out, table, 8);
        return out;
    }

private:
    static constexpr std::uint8_t kString = 0x5;
    static constexpr std::uint8_t kArray = 0xA;
    static constexpr std::uint8_t kDictionary = 0xD;
    struct Object {
        std::uint8_t type;
        std::vector<std::uint16_t> references;
        char letter = 0;
    };

    std::uint16_t add(Object object) {
        objects_.push_back(std::move(object));
        return static_cast<std::uint16_t>(objects_.size() - 1);
    }
    static void append(core::Bytes& out, std::uint64_t value, int width) {
        out.resize(out.size() + width);
        storeBe(out.data() + out.size() - width, value, width);
    }

    std::vector<Object> objects_;
};

// Twenty entries, so the count follows the marker as an integer of its own; the last value is a
// chain of arrays `depth` deep.
std::uint16_t longDictionary(ListBuilder& list, int depth) {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> entries;
    for (char letter = 'a'; letter < 'a' + 19; ++letter) entries.emplace_back(list.key(letter), list.key('v'));
    entries.emplace_back(list.key('z'), list.chain(depth));
    return list.dictionary(entries);
}

TEST(PlistNodeTest, ListsNestedPastTheLimitAreRefusedBeforeLibplistReadsThem) {
    // Depths count the root dictionary: a chain of kMaxPlistDepth - 1 arrays below it is allowed.
    constexpr int kBelowRoot = kMaxPlistDepth - 1;
    struct Case {
        const char* name;
        std::function<std::uint16_t(ListBuilder&)> build;  // returns the top object
        bool read;
    };
    const Case cases[] = {
        {"chain as deep as allowed", [](ListBuilder& list) { return list.dictionary({{list.key('k'), list.chain(kBelowRoot)}}); },
         true},
        {"chain a level deeper",
         [](ListBuilder& list) { return list.dictionary({{list.key('k'), list.chain(kBelowRoot + 1)}}); }, false},
        {"container reached again one level down",
         [](ListBuilder& list) {
             const auto shared = list.chain(kBelowRoot - 1);
             return list.dictionary({{list.key('k'), shared}, {list.key('l'), list.array({shared})}});
         },
         true},
        {"container reached again two levels down",
         [](ListBuilder& list) {
             const auto shared = list.chain(kBelowRoot - 1);
             return list.dictionary({{list.key('k'), shared}, {list.key('l'), list.array({list.array({shared})})}});
         },
         false},
        {"array inside itself",
         [](ListBuilder& list) {
             const auto loop = list.array({});
             list.setElements(loop, {loop});
             return list.dictionary({{list.key('k'), loop}});
         },
         false},
        {"long dictionary, its last value as deep as allowed",
         [](ListBuilder& list) { return longDictionary(list, kBelowRoot); }, true},
        {"long dictionary, its last value a level deeper",
         [](ListBuilder& list) { return longDictionary(list, kBelowRoot + 1); }, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ListBuilder list;
        const auto top = test.build(list);
        EXPECT_EQ(readBinaryDictionary(list.bytes(top)) != nullptr, test.read);
    }
}

}  // namespace
