/*
 * Checks the schema 2 passes case by case: each case's XML fragment goes to version2, and the
 * named section's JSON is compared. Two recorded server bodies are then checked by section sizes
 * and chosen figures. The helpers build the view, zone and record elements these passes read.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/ending.h"
#include "testsupport/extracting.h"

using namespace corvane;
using namespace corvane::testsupport;

namespace {

// The name element comes first, and isdefaultview reads only the first one.
std::string view(const std::string& name, const std::string& inner) {
  return "<view><name>" + name + "</name>" + inner + "</view>";
}

// Every zone gets an rdataclass child, which the zone pass never reads into its map.
std::string zone(const std::string& name, const std::string& inner) {
  return "<zone><name>" + name + "</name><rdataclass>IN</rdataclass>" + inner + "</zone>";
}

// record("nsstat", "a", "1") gives <nsstat><name>a</name><counter>1</counter></nsstat>.
std::string record(const char* tag, const std::string& name, const std::string& counter) {
  return std::string("<") + tag + "><name>" + name + "</name><counter>" + counter + "</counter></" + tag + ">";
}

// Empty statistics still produce every section, each one empty.
TEST(ExtractV2, BareStatisticsLeaveEverySectionEmpty) {
  Document doc = version2("");
  EXPECT_EQ(writejson(Value(doc)), emptydocument());
}

// The cases trace defaultzones. An empty counter element gives null, and text keeps its spaces. A
// zone with no counters child is skipped, while <counters/> gives an empty map. Several counters
// children merge into one map, with the serial between them ignored. A zone named twice replaces
// its map whole at the first position. A zone without a name takes the null key, printed as null.
// Only a view whose first name is exactly _default is read.
TEST(ExtractV2, Pass1ZonesOfTheDefaultViewThatCarryCounters) {
  const Case cases[] = {
      {"counters by element name",
       "<views>" + view("_default", "<zones>" + zone("example.org/IN", "<counters><NOERROR>4</NOERROR><A>417</A>"
                                                                      "<SERVFAIL/><NXDOMAIN> 0 </NXDOMAIN></counters>") +
                                        "</zones>") + "</views>",
       "zones", "{\"example.org/IN\": {\"NOERROR\": \"4\", \"A\": \"417\", \"SERVFAIL\": null, \"NXDOMAIN\": \" 0 \"}}"},
      {"without counters: absent; with empty counters: an empty map",
       "<views>" + view("_default", "<zones>" + zone("a", "") + zone("b", "<counters/>") + "</zones>") + "</views>",
       "zones", "{\"b\": {}}"},
      {"two counters children in one map, a name twice keeps the later text at the first position",
       "<views>" + view("_default", "<zones>" + zone("a", "<counters><A>1</A><NS>2</NS></counters><serial>3</serial>"
                                                          "<counters><MX>3</MX><A>4</A></counters>") + "</zones>") + "</views>",
       "zones", "{\"a\": {\"A\": \"4\", \"NS\": \"2\", \"MX\": \"3\"}}"},
      {"a zone named again replaces its map whole",
       "<views>" + view("_default", "<zones>" + zone("a", "<counters><A>1</A></counters>") + zone("b", "<counters/>") +
                                        zone("a", "<counters><NS>2</NS></counters>") + "</zones>") + "</views>",
       "zones", "{\"a\": {\"NS\": \"2\"}, \"b\": {}}"},
      {"a zone without a name element: the null key",
       "<views>" + view("_default", "<zones><zone><counters><A>1</A></counters></zone></zones>") + "</views>",
       "zones", "{\"null\": {\"A\": \"1\"}}"},
      {"views that are not exactly _default",
       "<views>" + view(" _default", "<zones>" + zone("a", "<counters/>") + "</zones>") +
           view("_Default", "<zones>" + zone("b", "<counters/>") + "</zones>") + view("", "<zones>" + zone("c", "<counters/>") + "</zones>") +
           "<view><zones>" + zone("d", "<counters/>") + "</zones></view>" +
           view("_bind", "<zones>" + zone("e", "<counters/>") + "</zones>") + "</views>",
       "zones", "{}"},
      {"only the view's first name counts",
       "<views><view><name>x</name><name>_default</name><zones>" + zone("a", "<counters/>") + "</zones></view></views>",
       "zones", "{}"},
  };
  checksections(cases, version2);
}

// Counter texts stay as written, leading zeros included. An empty counter element gives the empty
// text, but a missing one gives null. A missing name gives the null key, while an empty name
// element gives the empty key. Only records at the row's fixed path count: the rdtype directly
// under server stays out of incounter, and nsstat records at the top or under requests are not
// read.
TEST(ExtractV2, ServerRecords) {
  const Case cases[] = {
      {"nsstat", "<server>" + record("nsstat", "Requestv4", "102312611") + record("nsstat", "Requestv6", "0012") + "</server>",
       "counter", "{\"Requestv4\": \"102312611\", \"Requestv6\": \"0012\"}"},
      {"empty counter, missing counter, missing name",
       "<server><nsstat><name>a</name><counter/></nsstat><nsstat><name>b</name></nsstat>"
       "<nsstat><counter>5</counter></nsstat><nsstat><name/><counter>6</counter></nsstat></server>",
       "counter", "{\"a\": \"\", \"b\": null, \"null\": \"5\", \"\": \"6\"}"},
      {"the later record of a name wins at the first position",
       "<server>" + record("nsstat", "a", "1") + record("nsstat", "b", "2") + record("nsstat", "a", "3") + "</server>",
       "counter", "{\"a\": \"3\", \"b\": \"2\"}"},
      {"zonestat", "<server>" + record("zonestat", "NotifyOutv4", "7") + "</server>", "zonemaintenancecounter",
       "{\"NotifyOutv4\": \"7\"}"},
      {"sockstat", "<server>" + record("sockstat", "UDP4Open", "8") + "</server>", "socketcounter", "{\"UDP4Open\": \"8\"}"},
      {"queries-in", "<server><queries-in>" + record("rdtype", "A", "9") + "</queries-in>" + record("rdtype", "NS", "1") +
                         "</server>",
       "incounter", "{\"A\": \"9\"}"},
      {"records in other places", record("nsstat", "a", "1") + "<server><requests>" + record("nsstat", "b", "1") +
                                      "</requests></server>",
       "counter", "{}"},
  };
  checksections(cases, version2);

  // A record without a name element has the null key, not the text "null".
  Document doc = version2("<server><nsstat><counter>5</counter></nsstat>" + record("nsstat", "null", "6") + "</server>");
  // Both keys print as null in JSON, so the map is checked directly: the nameless record came
  // first and therefore holds the first position.
  const Map& counter = section(doc, "counter");
  ASSERT_EQ(counter.size(), 2u);
  EXPECT_TRUE(counter.members()[0].key.null);
  EXPECT_EQ(*counter.find(Key::none())->text(), "5");
  EXPECT_EQ(*counter.find(Key("null"))->text(), "6");
}

// resstat is read from the default view only and rdtype from every view. Rrsets count only inside
// a cache named localhost_resolver, in any view, so a cache named _default and a bare rrset add
// nothing.
TEST(ExtractV2, ViewRecords) {
  const Case cases[] = {
      {"resstat of the default view only",
       "<views>" + view("_default", record("resstat", "Queryv4", "946")) + view("_bind", record("resstat", "Queryv4", "0")) +
           view("other", record("resstat", "Other", "1")) + "</views>",
       "resolvercounter", "{\"Queryv4\": \"946\"}"},
      {"rdtype of every view, the later one winning",
       "<views>" + view("_default", record("rdtype", "A", "1") + record("rdtype", "NS", "2")) +
           view("x", record("rdtype", "MX", "3") + record("rdtype", "A", "4")) + "</views>",
       "outcounter", "{\"A\": \"4\", \"NS\": \"2\", \"MX\": \"3\"}"},
      {"rrsets of localhost_resolver caches in any view",
       "<views>" + view("_default", "<cache name='_default'>" + record("rrset", "A", "1") + "</cache>") +
           view("x", "<cache name='localhost_resolver'>" + record("rrset", "!AAAA", "2") + record("rrset", "NS", "") +
                         "<rrset><name>MX</name></rrset></cache>") + "</views>",
       "cache", "{\"!AAAA\": \"2\", \"NS\": \"\", \"MX\": null}"},
      {"rrsets elsewhere", "<views>" + view("_default", record("rrset", "A", "1")) + "</views>", "cache", "{}"},
  };
  checksections(cases, version2);
}

// The contexts beside the summary are not read; only the summary's children are.
TEST(ExtractV2, MemorySummary) {
  const Case cases[] = {
      {"every child in order, a name twice keeps the later text at the first position",
       "<memory><contexts><context><name>main</name></context></contexts><summary><TotalUse>8</TotalUse>"
       "<InUse/><TotalUse>9</TotalUse></summary></memory>",
       "memory", "{\"TotalUse\": \"9\", \"InUse\": null}"},
  };
  checksections(cases, version2);
}

// resolvercache calls needattribute on every cache, so a cache without a name throws even when it
// holds no rrset.
TEST(ExtractV2, ACacheWithoutANameEndsTheRun) {
  for (const std::string& inner : {std::string("<cache/>"), "<cache>" + record("rrset", "A", "1") + "</cache>"}) {
    try {
      version2("<views>" + view("_default", inner) + "</views>");
      ADD_FAILURE() << inner << ": no failure";
    } catch (const Failure& f) {
      EXPECT_STREQ(f.what(), "XML element <cache> has no attribute \"name\"") << inner;
    }
  }
}

TEST(ExtractV2, RecordedServers) {
  struct {
    const char* file;
    const char* zones;
    const char* sizes;  // of the sections it names
    const char* requestv4;
    const char* memory;
  } cases[] = {
      {"v2-bind-9.9-telegraf.xml", "{}",
       "zones=0 counter=39 zonemaintenancecounter=13 resolvercounter=30 "
       "socketcounter=52 incounter=15 outcounter=14 cache=0 memory=5",
       "102312611",
       "{\"TotalUse\": \"81804609\", \"InUse\": \"20772579\", \"BlockSize\": \"77070336\", "
       "\"ContextSize\": \"6663840\", \"Lost\": \"0\"}"},
      {"v2-exporter.xml", "{}",
       "zones=0 counter=40 zonemaintenancecounter=13 resolvercounter=30 "
       "socketcounter=52 incounter=12 outcounter=12 cache=0 memory=5",
       "37634916000",
       "{\"TotalUse\": \"260021923\", \"InUse\": \"96486675\", \"BlockSize\": \"228589568\", "
       "\"ContextSize\": \"7756112\", \"Lost\": \"0\"}"},
  };
  for (const auto& c : cases) {
    Document doc = extracted(fixture(c.file));
    EXPECT_EQ(json(doc, "zones"), c.zones) << c.file;
    // The sizes text lists section=count pairs, and sizes writes the same form back for the
    // sections it names, so the two compare as strings.
    EXPECT_EQ(sizes(doc, c.sizes), c.sizes) << c.file;
    // A Requestv4 of 37634916000 is past 4294967296 and still comes through exactly, being kept as
    // text.
    EXPECT_EQ(*section(doc, "counter").find(Key("Requestv4"))->text(), c.requestv4) << c.file;
    EXPECT_EQ(json(doc, "memory"), c.memory) << c.file;
  }
  // Schema 2 has the serial, of every zone of the default view, with counters or without.
  Document exporter = extracted(fixture("v2-exporter.xml"));
  // Eight zones of the default view have state although the zones section is empty, since
  // defaultstates does not require counters.
  EXPECT_EQ(section(exporter, "zonestate").size(), 8u);
  EXPECT_EQ(writejson(*section(exporter, "zonestate").find(Key("TEST_ZONE"))), "{\"serial\": \"123\"}");
  Document telegraf = extracted(fixture("v2-bind-9.9-telegraf.xml"));
  // This body has no zonestate section at all, rather than an empty one.
  EXPECT_EQ(telegraf.find(Key("zonestate")), nullptr);
  EXPECT_EQ(json(telegraf, "incounter"),
            "{\"A\": \"58951432\", \"NS\": \"1999\", \"CNAME\": \"531\", \"SOA\": \"100415\", \"PTR\": \"4211487\", "
            "\"MX\": \"441155\", \"TXT\": \"34628\", \"AAAA\": \"37786321\", \"SRV\": \"741082\", \"NAPTR\": \"39137\", "
            "\"DS\": \"584\", \"SSHFP\": \"2987\", \"DNSKEY\": \"452\", \"IXFR\": \"157\", \"ANY\": \"7\"}");
}

}  // namespace
