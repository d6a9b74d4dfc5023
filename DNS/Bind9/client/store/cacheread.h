// Reading the cache file: only the part of the document that one answer looks at, through the
// index beside the file where it serves, the whole file where it does not.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "store/document.h"
#include "store/jsonread.h"
#include "store/jsonwrite.h"
#include "store/zonenames.h"

namespace corvane {

/// The part of a document that one answer looks at. Most polls read one counter of a cache
/// file that holds thousands of zones: only that part is built, with the order and values a
/// full read gives it; the rest is read and checked, or not read at all.
struct Need {
  enum Shape : uint8_t {
    NOTHING,  ///< no section at all
    MEMBER,   ///< `section` with only its member `key`, in full
    OUTLINE,  ///< `section` (the zones) with the names of those that hold counters
    ALLBUT,   ///< every section in full but the sections of zones; `section` (the zones) is
              ///< an empty map, any other may be left out
    SECTION,  ///< `section` in full
  };
  Shape shape = NOTHING;
  std::string section;
  std::string key;
  /// Of a MEMBER of the zones, the one counter the answer reads, when it reads one; of a
  /// SECTION of zones, the one member of each zone: a read through the index builds no other.
  std::string counter;
};

/// What a run answers from: the part of the document that its Need names and, for an outline
/// of the zones, the names of the zones that hold counters (the zones themselves are then left
/// out, but the section is there when the document has it).
struct Reading {
  Document doc;
  ZoneNames zones;
  /// How long the fetch that wrote the cache file took, where its index says so.
  std::optional<std::chrono::milliseconds> fetchtook;
  /// A file read whole, when no index served it: its status and where its parts stand in its
  /// text, what its new index takes (healindex).
  struct Unindexed {
    struct stat st;
    Layout layout;
  };
  std::optional<Unindexed> unindexed;
};

/// What `need` names of the document held in the cache file. Where the index beside the file
/// was written for this very file, only the bytes of that part are read. Otherwise all of the
/// file is read and checked, whatever the need: a file that cannot be read, is not a regular
/// file owned by this user or root, is larger than MAXCACHEBYTES, or is not one complete JSON
/// object is a Failure naming the path and the reason. Never blocks on what sits at `path` or
/// beside it. A file read whole leaves `unindexed` for healindex.
Reading readcache(const std::string& path, const Need& need);

/// Writes the index of the file at `path` again when `reading` read it whole, for the very file
/// that was read: the polls after this one read only the bytes of their answers. Only when the
/// lock of the shared cache file `shared` is free at once (a fetch under way writes an index of
/// its own) and the index is not another user's, which cannot be replaced.
void healindex(const std::string& path, const std::string& shared, const Reading& reading);

/// The same of a document in memory, as a fetching run has it: the document whole, and the
/// zone names where `need` asks for them.
Reading readdocument(Document doc, const Need& need);

/// The same of the JSON text that `pull` delivers, as readcache reads a cache file without its
/// index; nothing for a text that readjson refuses or that holds no object. The document then
/// holds every section (the ones not asked for empty) and every zone (those not asked for with
/// their first counter alone), and `layout`, where given, where they stand in the text: all an
/// index of the text takes.
std::optional<Reading> readtext(const Pull& pull, const Need& need, Layout* layout = nullptr);

/// The same through the index open at `index`, of the cache file open at `cache` whose status
/// is `st`: only the bytes of the part asked for, each read with readjson. Nothing when the
/// index is not one of this program's, was written for another file, or points at bytes that
/// do not hold what it says: the whole file then answers, never a wrong part.
std::optional<Reading> readindexed(int index, int cache, const struct stat& st, const Need& need);

}  // namespace corvane
