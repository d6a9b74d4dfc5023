/*
 * Checks the schema 3 passes. These cover server and view counters sorted into sections by their
 * type attribute, the _default cache's rrsets, the zones and zone states taken during the parse,
 * and the memory summary. Most cases go to version3 and compare one section's JSON. Others check
 * the failures that missing attributes raise, the bound on state texts, recorded bodies from
 * several server releases, and that cutting a body into pieces of any size changes nothing.
 * Throughout, a later store of a name keeps the first position.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/bounds.h"
#include "base/ending.h"
#include "testsupport/extracting.h"

using namespace corvane;
using namespace corvane::testsupport;

namespace {

// An empty fragment yields every section, each one empty.
TEST(ExtractV3, EmptyStatisticsLeaveEverySectionEmpty) {
  Document doc = version3("");
  EXPECT_EQ(writejson(Value(doc)), emptydocument());
}

// The type picks the section: nsstat goes to counter, sockstat to socketcounter, zonestat to
// zonemaintenancecounter and qtype to incounter. Types are matched exactly, so NSSTAT is ignored.
// owntext gives null for an empty element, an empty pair of tags or a comment alone, and it stops
// at the first child, so 1<x>2</x>3 gives 1. A group whose type no row keeps is never searched for
// names, so the nameless rcode counter raises nothing.
TEST(ExtractV3, Pass1ServerCountersBySectionOfTheirType) {
  const Case cases[] = {
      {"nsstat", "<server><counters type='nsstat'><counter name='Requestv4'>156</counter></counters></server>",
       "counter", "{\"Requestv4\": \"156\"}"},
      {"sockstat", "<server><counters type='sockstat'><counter name='UDP4Open'>7</counter></counters></server>",
       "socketcounter", "{\"UDP4Open\": \"7\"}"},
      {"zonestat", "<server><counters type='zonestat'><counter name='NotifyOutv4'>2</counter></counters></server>",
       "zonemaintenancecounter", "{\"NotifyOutv4\": \"2\"}"},
      {"qtype", "<server><counters type='qtype'><counter name='A'>9</counter></counters></server>",
       "incounter", "{\"A\": \"9\"}"},
      {"text kept as it is",
       "<server><counters type='nsstat'><counter name='a'>0012</counter><counter name='b'> 1 </counter>"
       "<counter name='c'/><counter name='d'></counter><counter name='e'><!--x--></counter></counters></server>",
       "counter", "{\"a\": \"0012\", \"b\": \" 1 \", \"c\": null, \"d\": null, \"e\": null}"},
      {"only the counter's own text", "<server><counters type='nsstat'><counter name='a'>1<x>2</x>3</counter></counters></server>",
       "counter", "{\"a\": \"1\"}"},
      {"other types contribute nothing",
       "<server><counters type='opcode'><counter name='QUERY'>1</counter></counters>"
       "<counters type='NSSTAT'><counter name='x'>1</counter></counters>"
       "<counters type='rcode'><counter>no name, never read</counter></counters></server>",
       "counter", "{}"},
      {"counters elsewhere contribute nothing",
       "<counters type='nsstat'><counter name='a'>1</counter></counters>"
       "<server><x><counters type='nsstat'><counter name='b'>1</counter></counters></x></server>",
       "counter", "{}"},
      {"several counters elements of a type, later value at the first position",
       "<server><counters type='nsstat'><counter name='a'>1</counter><counter name='b'>2</counter></counters>"
       "<counters type='nsstat'><counter name='c'>3</counter><counter name='a'>4</counter></counters></server>",
       "counter", "{\"a\": \"4\", \"b\": \"2\", \"c\": \"3\"}"},
      {"several servers", "<server><counters type='qtype'><counter name='A'>1</counter></counters></server>"
       "<server><counters type='qtype'><counter name='NS'>2</counter></counters></server>",
       "incounter", "{\"A\": \"1\", \"NS\": \"2\"}"},
  };
  checksections(cases, version3);
}

// resqtype goes to outcounter, resstats to resolvercounter and cachestats to cache, from every
// view except one named exactly _bind; a view named _BIND is read. A skipped view's groups are
// never looked at, so even a counters element without a type inside _bind raises nothing. The
// rrset pass runs after the view counters, so an rrset named like a cachestats counter replaces
// its value at the earlier position: A goes from 1 to 7.
TEST(ExtractV3, Pass2ViewCountersOfEveryViewButTheBuiltIn) {
  const Case cases[] = {
      {"resqtype", "<views><view name='_default'><counters type='resqtype'><counter name='A'>5</counter></counters></view></views>",
       "outcounter", "{\"A\": \"5\"}"},
      {"resstats", "<views><view name='x'><counters type='resstats'><counter name='Queryv4'>5</counter></counters></view></views>",
       "resolvercounter", "{\"Queryv4\": \"5\"}"},
      {"cachestats", "<views><view name='x'><counters type='cachestats'><counter name='CacheHits'>5</counter></counters></view></views>",
       "cache", "{\"CacheHits\": \"5\"}"},
      {"other view types", "<views><view name='x'><counters type='adbstat'><counter name='n'>1</counter></counters>"
       "<counters type='nsstat'><counter name='m'>1</counter></counters></view></views>",
       "resolvercounter", "{}"},
      {"the later view wins at the first position",
       "<views><view name='a'><counters type='resstats'><counter name='Q'>1</counter><counter name='R'>2</counter></counters></view>"
       "<view name='b'><counters type='resstats'><counter name='S'>3</counter><counter name='Q'>4</counter></counters></view></views>",
       "resolvercounter", "{\"Q\": \"4\", \"R\": \"2\", \"S\": \"3\"}"},
      {"_bind after _default: the resolver's figures stand",
       "<views><view name='_default'><counters type='resstats'><counter name='Queryv4'>946</counter></counters>"
       "<counters type='cachestats'><counter name='CacheHits'>12</counter></counters></view>"
       "<view name='_bind'><counters type='resstats'><counter name='Queryv4'>0</counter><counter name='Only'>1</counter></counters>"
       "<counters type='cachestats'><counter name='CacheHits'>0</counter></counters></view></views>",
       "resolvercounter", "{\"Queryv4\": \"946\"}"},
      {"_bind's cache statistics stay out too",
       "<views><view name='_default'><counters type='cachestats'><counter name='CacheHits'>12</counter></counters></view>"
       "<view name='_bind'><counters type='cachestats'><counter name='CacheHits'>0</counter></counters>"
       "<counters><counter>no type, never read</counter></counters></view></views>",
       "cache", "{\"CacheHits\": \"12\"}"},
      {"only the name _bind exactly is the built-in view",
       "<views><view name='_default'><counters type='resstats'><counter name='Q'>1</counter></counters></view>"
       "<view name='_BIND'><counters type='resstats'><counter name='Q'>2</counter></counters></view></views>",
       "resolvercounter", "{\"Q\": \"2\"}"},
      {"cachestats then an rrset of the same name: the rrset wins",
       "<views><view name='_default'><counters type='cachestats'><counter name='A'>1</counter><counter name='B'>2</counter></counters>"
       "<cache name='_default'><rrset><name>A</name><counter>7</counter></rrset></cache></view></views>",
       "cache", "{\"A\": \"7\", \"B\": \"2\"}"},
  };
  checksections(cases, version3);
}

// cacherrsets reads only caches named exactly _default, in any view. A name starting with ! is
// stored twice, the second time with every ! made _: !!N!S also gives __N_S, while A!B gives a
// single key. Unlike owntext, firsttext gives the empty text for <counter/> and gives null only
// when no counter element exists. In the last but one case, a later rrset named _A overwrites the
// _A that !A made, so 1 becomes 2.
TEST(ExtractV3, Pass3RrsetsOfTheDefaultCache) {
  auto rrsets = [](const std::string& inner) {
    return "<views><view name='_default'><cache name='_default'>" + inner + "</cache></view></views>";
  };
  struct {
    const char* what;
    std::string xml;
    const char* json;
  } cases[] = {
      {"plain names", rrsets("<rrset><name>A</name><counter>34324</counter></rrset>"
                             "<rrset><name>NXDOMAIN</name><counter>1</counter></rrset>"),
       "{\"A\": \"34324\", \"NXDOMAIN\": \"1\"}"},
      {"a leading ! gives a second name", rrsets("<rrset><name>!AAAA</name><counter>13</counter></rrset>"),
       "{\"!AAAA\": \"13\", \"_AAAA\": \"13\"}"},
      {"every ! is replaced", rrsets("<rrset><name>!!N!S</name><counter>2</counter></rrset>"),
       "{\"!!N!S\": \"2\", \"__N_S\": \"2\"}"},
      {"a ! further on gives none", rrsets("<rrset><name>A!B</name><counter>2</counter></rrset>"
                                           "<rrset><name>#A</name><counter>3</counter></rrset>"),
       "{\"A!B\": \"2\", \"#A\": \"3\"}"},
      {"an empty name", rrsets("<rrset><name/><counter>2</counter></rrset>"), "{\"\": \"2\"}"},
      {"empty counter, missing counter",
       rrsets("<rrset><name>A</name><counter/></rrset><rrset><name>B</name></rrset>"
              "<rrset><name>!C</name></rrset>"),
       "{\"A\": \"\", \"B\": null, \"!C\": null, \"_C\": null}"},
      {"the first name and counter", rrsets("<rrset><name>A</name><name>B</name><counter>1</counter><counter>2</counter></rrset>"),
       "{\"A\": \"1\"}"},
      {"a later rrset of the same name wins", rrsets("<rrset><name>!A</name><counter>1</counter></rrset>"
                                                     "<rrset><name>_A</name><counter>2</counter></rrset>"),
       "{\"!A\": \"1\", \"_A\": \"2\"}"},
      {"a cache of another name, even in _default",
       "<views><view name='_default'><cache name='_bind'><rrset><name>A</name><counter>1</counter></rrset></cache>"
       "<cache name='Default'><rrset><name>B</name><counter>1</counter></rrset></cache></view></views>",
       "{}"},
      {"a _default cache in any view",
       "<views><view name='other'><cache name='_default'><rrset><name>A</name><counter>1</counter></rrset></cache></view>"
       "<view name='y'><cache name='_default'><rrset><name>B</name><counter>2</counter></rrset></cache></view></views>",
       "{\"A\": \"1\", \"B\": \"2\"}"},
      {"rrsets elsewhere", "<views><view name='_default'><rrset><name>A</name><counter>1</counter></rrset></view></views>"
                           "<cache name='_default'><rrset><name>B</name><counter>1</counter></rrset></cache>",
       "{}"},
  };
  // Only the cache section is compared, which is why these cases carry no section name.
  for (const auto& c : cases) {
    Document doc = version3(c.xml);
    EXPECT_EQ(json(doc, "cache"), c.json) << c.what;
  }
}

// The zones come from the parse handoff, for _default views only. The rcode and qtype groups merge
// into one map in document order, so NOERROR's qtype text 0012 replaces its rcode 4 at the first
// position. Groups of other types are skipped before their counters are read. A zone without
// counters still gets an empty map, unlike in schema 2. The handoff returns early for other views,
// so a nameless zone there raises nothing.
TEST(ExtractV3, Pass4ZonesOfTheDefaultView) {
  const Case cases[] = {
      {"rcode and qtype in one map, other types ignored",
       "<views><view name='_default'><zones><zone name='example.org' rdataclass='IN'>"
       "<counters type='rcode'><counter name='NOERROR'>4</counter><counter name='SERVFAIL'/></counters>"
       "<counters type='nsstat'><counter name='Requestv4'>9</counter></counters>"
       "<counters type='qtype'><counter name='A'>417</counter><counter name='NOERROR'>0012</counter></counters>"
       "<counters type='gluecache'><counter>never read</counter></counters>"
       "</zone></zones></view></views>",
       "zones", "{\"example.org\": {\"NOERROR\": \"0012\", \"SERVFAIL\": null, \"A\": \"417\"}}"},
      {"zones without counters are present with an empty map",
       "<views><view name='_default'><zones><zone name='a'/><zone name='b'><counters type='nsstat'/></zone>"
       "</zones></view></views>",
       "zones", "{\"a\": {}, \"b\": {}}"},
      {"zones of other views never appear",
       "<views><view name='internal'><zones><zone name='a'><counters type='qtype'><counter name='A'>1</counter>"
       "</counters></zone><zone>no name, never read</zone></zones></view>"
       "<view name='_default'><zones><zone name='b'/></zones></view></views>",
       "zones", "{\"b\": {}}"},
      {"a zone named again replaces the map whole, at its first position",
       "<views><view name='_default'><zones><zone name='a'><counters type='qtype'><counter name='A'>1</counter>"
       "<counter name='NS'>2</counter></counters></zone><zone name='b'/>"
       "<zone name='a'><counters type='qtype'><counter name='MX'>3</counter></counters></zone></zones></view></views>",
       "zones", "{\"a\": {\"MX\": \"3\"}, \"b\": {}}"},
      {"two _default views both count",
       "<views><view name='_default'><zones><zone name='a'/></zones></view>"
       "<view name='_default'><zones><zone name='b'/></zones></view></views>",
       "zones", "{\"a\": {}, \"b\": {}}"},
  };
  checksections(cases, version3);
}

// zonestate writes a field's text as it stands: a <loaded/> gives the empty text, not null, and a
// dash or spaces are kept. Only the first child with a field's name counts, and other children are
// ignored. A zone with no state field has no entry. With no zone, or only such zones, the
// zonestate section is missing from the document rather than empty.
TEST(ExtractV3, ZoneStateOfEveryZoneOfTheDefaultView) {
  const char* OPEN = "<views><view name='_default'><zones>";
  const char* CLOSE = "</zones></view></views>";
  const Case cases[] = {
      {"texts as written, in the server's order, counters or not",
       std::string(OPEN) +
           "<zone name='s.example'><type>secondary</type><serial>-</serial>"
           "<loaded>1970-01-01T00:00:00Z</loaded><expires>2026-12-17T05:33:41Z</expires>"
           "<refresh>2026-12-10T06:33:41Z</refresh><counters type='qtype'/></zone>"
           "<zone name='p.example'><type>primary</type><serial> 7 </serial><loaded/></zone>" +
           CLOSE,
       "zonestate",
       "{\"s.example\": {\"type\": \"secondary\", \"serial\": \"-\", \"loaded\": "
       "\"1970-01-01T00:00:00Z\", \"expires\": \"2026-12-17T05:33:41Z\", \"refresh\": "
       "\"2026-12-10T06:33:41Z\"}, \"p.example\": {\"type\": \"primary\", \"serial\": \" 7 \", "
       "\"loaded\": \"\"}}"},
      {"the first of two, other children and other views ignored",
       "<views><view name='internal'><zones><zone name='i'><type>primary</type></zone></zones></view>"
       "<view name='_default'><zones><zone name='a'><type>mirror</type><type>stub</type>"
       "<class>IN</class></zone><zone name='none'/></zones></view></views>",
       "zonestate", "{\"a\": {\"type\": \"mirror\"}}"},
  };
  checksections(cases, version3);
  // A server that writes no state has no such section: its cache file stays as it was.
  for (const char* inner : {"", "<views><view name='_default'><zones><zone name='a'/></zones></view></views>"})
    EXPECT_EQ(version3(inner).find(Key("zonestate")), nullptr) << inner;
}

// State texts count against a bound of their own, as names do: a body of a few zones with
// texts of hundreds of megabytes is refused, not kept.
TEST(ExtractV3, HugeStateTextsAreRefused) {
  // Fed to an Extraction directly, the body arrives in pieces as a fetch's would, so one serial
  // text can grow past MAXZONESTATEBYTES without a fixture that large.
  Extraction extraction;
  extraction.feed("<statistics version='3.11'><views><view name='_default'><zones>"
                  "<zone name='a'><serial>");
  // Each piece is 1 << 20 bytes, 1048576 nines.
  const std::string piece(1 << 20, '9');
  // Pieces are fed while fed is at most the bound, so the total always ends above it: with a bound
  // of 2 MiB, three pieces, 3 MiB, are fed. The expectation holds whichever call raises the
  // Failure, a feed or finish.
  EXPECT_THROW(
      {
        for (size_t fed = 0; fed <= MAXZONESTATEBYTES; fed += piece.size()) extraction.feed(piece);
        extraction.feed("</serial></zone></zones></view></views></statistics>");
        extraction.finish();
      },
      Failure);
}

// Every child of every summary is kept under its tag, so two summaries merge into one map, and the
// contexts beside them are not read.
TEST(ExtractV3, Pass5MemorySummary) {
  const Case cases[] = {
      {"every child in order",
       "<memory><contexts><context><name>main</name></context></contexts><summary><TotalUse>11494216710</TotalUse>"
       "<InUse>66</InUse><Lost/><BlockSize> 7 </BlockSize></summary></memory>",
       "memory", "{\"TotalUse\": \"11494216710\", \"InUse\": \"66\", \"Lost\": null, \"BlockSize\": \" 7 \"}"},
      {"a name twice: later text, first position",
       "<memory><summary><a>1</a><b>2</b><a>3</a></summary></memory>", "memory", "{\"a\": \"3\", \"b\": \"2\"}"},
      {"two summaries", "<memory><summary><a>1</a></summary><summary><b>2</b></summary></memory>", "memory",
       "{\"a\": \"1\", \"b\": \"2\"}"},
  };
  checksections(cases, version3);
}

// Each missing attribute raises a Failure with its own message and ends the run. The order of the
// passes decides which message shows. The server and view counter passes never require a view's
// name, so a nameless view fails only in the zone pass, and in the resstats case the nameless
// counter fails first. A nameless zone of _default fails during the parse, through the handoff.
TEST(ExtractV3, MissingAttributesEndTheRun) {
  struct {
    const char* what;
    const char* xml;
    const char* message;
  } cases[] = {
      {"server counters without type", "<server><counters><counter name='a'>1</counter></counters></server>",
       "XML element <counters> has no attribute \"type\""},
      {"view counters without type", "<views><view name='x'><counters/></view></views>",
       "XML element <counters> has no attribute \"type\""},
      {"nsstat counter without name", "<server><counters type='nsstat'><counter>1</counter></counters></server>",
       "XML element <counter> has no attribute \"name\""},
      {"resstats counter without name", "<views><view><counters type='resstats'><counter>1</counter></counters></view></views>",
       "XML element <counter> has no attribute \"name\""},
      {"cache without name", "<views><view name='_default'><cache/></view></views>",
       "XML element <cache> has no attribute \"name\""},
      {"rrset without name element", "<views><view><cache name='_default'><rrset><counter>1</counter></rrset></cache></view></views>",
       "XML element <rrset> of the _default cache has no <name> element"},
      {"view without name in the zone pass", "<views><view/></views>", "XML element <view> has no attribute \"name\""},
      {"zone of _default without name", "<views><view name='_default'><zones><zone/></zones></view></views>",
       "XML element <zone> has no attribute \"name\""},
      {"zone counters without type", "<views><view name='_default'><zones><zone name='a'><counters/></zone></zones></view></views>",
       "XML element <counters> has no attribute \"type\""},
      {"zone counter without name",
       "<views><view name='_default'><zones><zone name='a'><counters type='qtype'><counter/></counters></zone></zones></view></views>",
       "XML element <counter> has no attribute \"name\""},
  };
  // A run that returns instead of throwing is marked as failed under the case's label.
  for (const auto& c : cases) {
    try {
      version3(c.xml);
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const Failure& f) {
      EXPECT_STREQ(f.what(), c.message) << c.what;
    }
  }
}

TEST(ExtractV3, RecordedServer) {
  // This body's default view lists no zones, so the zones section is empty.
  Document doc = extracted(fixture("v3-bind-9.11-server.xml"));
  // A missing key or a null value reads as (absent), so the comparison fails on plain text instead
  // of dereferencing null.
  auto value = [&](std::string_view name, const char* key) {
    const Value* v = section(doc, name).find(Key(key));
    return v && v->text() ? *v->text() : std::string("(absent)");
  };
  EXPECT_EQ(json(doc, "zones"), "{}");
  EXPECT_EQ(value("counter", "Requestv4"), "156");
  EXPECT_EQ(value("incounter", "A"), "128417");
  EXPECT_EQ(json(doc, "incounter"), "{\"A\": \"128417\", \"NS\": \"1\"}");
  EXPECT_EQ(json(doc, "outcounter"), "{\"A\": \"1514\", \"NS\": \"53\", \"AAAA\": \"376\", \"CNAME\": \"28\"}");
  // The _default view's resolver, not the idle _bind view that follows it.
  EXPECT_EQ(value("resolvercounter", "Queryv4"), "1574");
  EXPECT_EQ(value("resolvercounter", "REFUSED"), "5798");
  // 44 members, all from the _default view's resolver, since _bind's are skipped in the view pass.
  EXPECT_EQ(section(doc, "resolvercounter").size(), 44u);
  // The cachestats counters come first, then the rrsets in document order, with !AAAA stored
  // twice. #A's 18446744073709551603 is beyond the signed 64-bit range and survives because it is
  // kept as text.
  EXPECT_EQ(json(doc, "cache"),
            "{\"CacheHits\": \"2315\", \"CacheMisses\": \"37\", \"QueryHits\": \"22\", \"QueryMisses\": \"157\", "
            "\"DeleteLRU\": \"0\", \"DeleteTTL\": \"0\", \"CacheNodes\": \"60\", \"CacheBuckets\": \"64\", "
            "\"TreeMemTotal\": \"287392\", \"TreeMemInUse\": \"49144\", \"TreeMemMax\": \"49552\", "
            "\"HeapMemTotal\": \"393216\", \"HeapMemInUse\": \"132096\", \"HeapMemMax\": \"132096\", "
            "\"A\": \"34324\", \"NS\": \"11\", \"CNAME\": \"1\", \"AAAA\": \"4\", \"DS\": \"3\", \"RRSIG\": \"4\", "
            "\"!AAAA\": \"13\", \"_AAAA\": \"13\", \"NXDOMAIN\": \"1\", \"#A\": \"18446744073709551603\"}");
  EXPECT_EQ(json(doc, "memory"),
            "{\"TotalUse\": \"11494216710\", \"InUse\": \"6631824786\", \"BlockSize\": \"7398227968\", "
            "\"ContextSize\": \"6933680\", \"Lost\": \"0\"}");
}

// Recorded from Debian's bind9 of each release by the end-to-end test: ten zones of the _default
// view (quiet.test with terse statistics, so no counters), after the same queries. The schema
// variants: 9.16 writes the version "3.11.1" and a large task manager section, 9.20 a memory
// summary of two entries, fewer cache and socket statistics, and RecursHighwater in every zone;
// 9.21 (experimental) fewer cache and resolver statistics, more server ones, and no gauges such
// as RecursHighwater in the zones.
TEST(ExtractV3, RecordedDebianReleases) {
  // One recording per release, giving its section sizes, memory summary, which optional counters
  // appear, and example.org's state.
  struct Recording {
    const char* file;
    const char* sizes;  // of the sections it names
    const char* memory;
    bool unixsockets;             // UnixOpen, RawOpen, FDwatchConn and the like
    bool recurshighwater;         // in the server's counters
    bool zonerecurshighwater;     // and in every zone's
    const char* state;            // of example.org
  } recordings[] = {
      {"v3-bind-9.16.50-debian11.xml",
       "zones=10 counter=68 zonemaintenancecounter=13 resolvercounter=45 "
       "socketcounter=62 incounter=5 outcounter=2 cache=17 memory=6",
       "{\"TotalUse\": \"79120226\", \"InUse\": \"76370020\", \"Malloced\": \"82953089\", "
       "\"BlockSize\": \"0\", \"ContextSize\": \"8206632\", \"Lost\": \"0\"}",
       true, false, false,
       "{\"type\": \"master\", \"serial\": \"1\", \"loaded\": \"2026-12-10T05:33:40Z\"}"},
      {"v3-bind-9.18.49-debian12.xml",
       "zones=10 counter=68 zonemaintenancecounter=13 resolvercounter=46 "
       "socketcounter=64 incounter=5 outcounter=2 cache=19 memory=5",
       "{\"TotalUse\": \"28069729\", \"InUse\": \"25210475\", \"Malloced\": \"25319883\", "
       "\"ContextSize\": \"109824\", \"Lost\": \"0\"}",
       true, false, false,
       "{\"type\": \"primary\", \"serial\": \"1\", \"loaded\": \"2026-12-10T05:33:41Z\"}"},
      {"v3-bind-9.20.30-debian13.xml",
       "zones=10 counter=69 zonemaintenancecounter=13 resolvercounter=47 "
       "socketcounter=42 incounter=5 outcounter=2 cache=15 memory=2",
       "{\"Malloced\": \"8401470\", \"InUse\": \"8401470\"}", false, true, true,
       "{\"type\": \"primary\", \"serial\": \"1\", \"loaded\": \"2026-12-10T05:33:42Z\"}"},
      {"v3-bind-9.21.26-debian-experimental.xml",
       "zones=10 counter=80 zonemaintenancecounter=13 resolvercounter=42 "
       "socketcounter=42 incounter=5 outcounter=2 cache=11 memory=2",
       "{\"Malloced\": \"7195578\", \"InUse\": \"7195578\"}", false, true, false,
       "{\"type\": \"primary\", \"serial\": \"1\", \"loaded\": \"2026-12-10T13:26:55Z\"}"},
  };
  // (section or zone, name, value), the same in every recording: the figures of the queries.
  struct Figure {
    const char* where;
    const char* name;
    const char* value;
  } figures[] = {
      {"counter", "Requestv4", "33"},
      {"resolvercounter", "Queryv4", "4"},  // _default's: the forwarded queries
      {"incounter", "PTR", "2"},
      {"cache", "!AAAA", "1"},
      {"cache", "_AAAA", "1"},
      {"cache", "NXDOMAIN", "3"},
      {"example.org", "A", "9"},
      {"example.org", "QryAuthAns", "15"},
      {"a\\.b.test", "A", "2"},
      {"caf\\195\\169.test", "TXT", "1"},
      {"Mixed-Case.test", "AAAA", "1"},
      {"2.0.192.in-addr.arpa", "QryNXDOMAIN", "2"},
  };
  // The expected zone names in document order, each followed by one space, as the loop below
  // builds them. Escaped names such as a\.b.test stay as the server wrote them.
  const std::string zones =
      "2.0.192.in-addr.arpa example.net example.org a\\.b.test caf\\195\\169.test corvane.test "
      "Mixed-Case.test quiet.test under_score.test xn--caf-dma.test ";
  for (const Recording& r : recordings) {
    Document doc = extracted(fixture(r.file));
    EXPECT_EQ(sizes(doc, r.sizes), r.sizes) << r.file;
    std::string names;
    // Zone keys in section order, which is the order in which the zones first appear.
    for (const Member& zone : section(doc, "zones").members()) names += std::string(zone.key.text.view()) + " ";
    EXPECT_EQ(names, zones) << r.file;
    // quiet.test has terse statistics, so its map is present but empty.
    EXPECT_TRUE(section(doc, "zones").find(Key("quiet.test"))->map()->empty()) << r.file;
    // Every zone has its state, the one with terse statistics too, in the same order.
    std::string statenames;
    // zonestate lists the same zones in the same order, quiet.test included, since a zone's state
    // does not depend on its counters.
    for (const Member& zone : section(doc, "zonestate").members())
      statenames += std::string(zone.key.text.view()) + " ";
    EXPECT_EQ(statenames, zones) << r.file;
    EXPECT_EQ(writejson(*section(doc, "zonestate").find(Key("example.org"))), r.state) << r.file;
    EXPECT_NE(section(doc, "zonestate").find(Key("quiet.test")), nullptr) << r.file;
    for (const Figure& f : figures) {
      // A figure's where names a zone if the zones section holds that key, and a section
      // otherwise, so example.org reads the zone's map while counter reads the section.
      const Map* where = section(doc, "zones").find(Key(f.where)) != nullptr
                             ? section(doc, "zones").find(Key(f.where))->map()
                             : &section(doc, f.where);
      const Value* v = where->find(Key(f.name));
      // A missing key or a null value reads as (absent) and fails against the expected text.
      EXPECT_EQ(v && v->text() ? *v->text() : "(absent)", f.value) << r.file << " " << f.where << " " << f.name;
    }
    EXPECT_EQ(json(doc, "memory"), r.memory) << r.file;
    // Each of UnixOpen, RawOpen and FDwatchConn is checked on its own against the release's
    // unixsockets flag.
    for (const char* name : {"UnixOpen", "RawOpen", "FDwatchConn"})
      EXPECT_EQ(section(doc, "socketcounter").find(Key(name)) != nullptr, r.unixsockets) << r.file << " " << name;
    EXPECT_EQ(section(doc, "counter").find(Key("RecursHighwater")) != nullptr, r.recurshighwater) << r.file;
    // Zones with empty maps, quiet.test here, are skipped because they carry no counters to test.
    for (const Member& zone : section(doc, "zones").members()) {
      if (!zone.value.map()->empty()) {
        EXPECT_EQ(zone.value.map()->find(Key("RecursHighwater")) != nullptr, r.zonerecurshighwater)
            << r.file << " " << zone.key.text.view();
      }
    }
  }
}

}  // namespace

namespace {

// A fetch parses the body as it arrives, keeps only what the passes read and takes the zones
// out of the tree as they come: however the body is cut, the outcome is one.
TEST(StreamedExtraction, GivesOneOutcomeHoweverTheBodyIsCut) {
  // A zone of the _default view with one rcode counter, reused in several bodies below.
  const std::string zone = "<zone name='z'><counters type='rcode'><counter name='A'>1</counter>"
                           "</counters></zone>";
  // The bodies cover the recorded fixtures of both schemas, zones repeated across views, and
  // failures raised in the handoff or in later passes. They also cover bodies the handoff's path
  // or version test does not match, and a body cut off before its end.
  const std::string bodies[] = {
      fixture("v3-bind-9.18.49-debian12.xml"),
      fixture("v3-bind-9.16.50-debian11.xml"),
      fixture("v3-bind-9.20.30-debian13.xml"),
      fixture("v3-bind-9.11-server.xml"),
      fixture("v2-bind-9.9-telegraf.xml"),
      fixture("v2-exporter.xml"),
      // Zones again, of two _default views, and of another view; the later map wins.
      "<statistics version='3.11'><views><view name='_default'><zones>" + zone +
          "<zone name='y'/><zone name='z'><counters type='qtype'><counter name='B'>2</counter>"
          "</counters></zone></zones></view><view name='other'><zones><zone name='o'/></zones>"
          "</view><view name='_default'><zones><zone name='y'><counters type='rcode'/></zone>"
          "</zones></view></views></statistics>",
      // Failures, wherever the zones stand.
      "<statistics version='3.11'><views><view name='_default'><zones><zone/></zones></view>"
          "<view/></views></statistics>",
      "<statistics version='3.11'><views><view/><view name='_default'><zones><zone/></zones>"
          "</view></views></statistics>",
      "<statistics version='3.11'><views><view name='_default'><zones>" + zone +
          "<zone name='x'><counters/></zone></zones></view></views><server><counters/></server>"
          "</statistics>",
      "<statistics version='3.11'><views><view name='_default'><zones><zone name='x'>"
          "<counters type='rcode'><counter>1</counter></counters></zone></zones></view></views>"
          "</statistics>",
      // A zone without a name whose counter has none either: the counter fails first.
      "<statistics version='3.11'><views><view name='_default'><zones><zone>"
          "<counters type='rcode'><counter>1</counter></counters></zone></zones></view></views>"
          "</statistics>",
      // Not version 3, or not the statistics root: the zones stay in the tree.
      "<statistics version='2.2'><views><view name='_default'><zones>" + zone +
          "</zones></view></views></statistics>",
      "<isc><bind><statistics version='3.0'/></bind><views><view name='_default'><zones>" +
          zone + "</zones></view></views></isc>",
      "<statistics version='4.0' z='1'><views><view name='_default'><zones>" + zone +
          "</zones></view></views></statistics>",
      "<statistics version='3.11'><views><view name='_default'><zones>" + zone + "</zones>",
      // Own texts end at the first child, kept or not.
      "<statistics version='3.11'><server><counters type='nsstat'><counter name='A'>1<x/>2"
          "</counter></counters></server><memory><summary><InUse>5<x/></InUse></summary>"
          "</memory></statistics>",
  };
  // outcome(body, 0) is the reference. The same body fed in pieces of 1, 5 and 65536 bytes must
  // give that outcome, so a cut inside a tag, a name or a text changes nothing.
  for (const std::string& body : bodies) {
    std::string whole = outcome(body, 0);
    for (size_t piece : {1, 5, 65536}) {
      // The trace shows the first 120 characters of the body and the piece size, so a failure
      // names the input that broke.
      SCOPED_TRACE(body.substr(0, 120) + ", pieces of " + std::to_string(piece));
      EXPECT_EQ(outcome(body, piece), whole);
    }
  }
}

}  // namespace
