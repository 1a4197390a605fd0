# Writes every file of ASSETS into OUTPUT as a byte array, looked up by file
# name through adserver::embeddedAsset().
set(body "")
set(table "")
set(index 0)
foreach(path IN LISTS ASSETS)
  get_filename_component(name ${path} NAME)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND body "static const unsigned char asset${index}[] = {\n${bytes}0x00};\n")
  string(APPEND table "    {\"${name}\", asset${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from adserver/assets; do not edit.
#include \"adserver/lib/Assets.h\"

#include <cstddef>

namespace adserver {
namespace {
${body}
struct Entry {
    const char* name;
    const unsigned char* bytes;
    std::size_t size;
};
const Entry entries[] = {
${table}};
} // namespace

std::string_view embeddedAsset(std::string_view name) {
    for (const Entry& entry : entries) {
        if (name == entry.name) return {reinterpret_cast<const char*>(entry.bytes), entry.size};
    }
    return {};
}

} // namespace adserver
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
