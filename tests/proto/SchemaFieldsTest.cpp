// Every message, field and enumeration of the four registered schema files against the committed table
// schema_fields.txt: number, name, label, type, type name and declared default of each field, and the
// values of each enumeration. A default or label changed in a .proto file, a field added, dropped or
// renumbered, or an enumeration value changed fails here with the lines that differ.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>

// Linking the generated classes registers their files with the generated pool.
#include "download.pb.h"
#include "locker.pb.h"
#include "uits.pb.h"
#include "upload.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// The files whose descriptors make up the table. A file missing from the generated pool is
// reported and skipped, so the other files are still compared.
const char* const kFiles[] = {"upload.proto", "locker.proto", "uits.proto", "download.proto"};

// A type's name within the package: "Track", "Track.ContentType".
std::string LocalName(const std::string& fullName) {
    const std::string prefix = "wireless_mobiro_brisko.";
    // rfind at position 0 can only match at the start, which makes it a prefix test. A name
    // outside the package, such as google.protobuf.Any, becomes <google.protobuf.Any>, so it shows
    // up plainly in a difference.
    return fullName.rfind(prefix, 0) == 0 ? fullName.substr(prefix.size()) : "<" + fullName + ">";
}

const char* LabelName(FieldDescriptor::Label label) {
    switch (label) {
        case FieldDescriptor::LABEL_OPTIONAL:
            return "optional";
        case FieldDescriptor::LABEL_REQUIRED:
            return "required";
        case FieldDescriptor::LABEL_REPEATED:
            return "repeated";
    }
    // Reached only by a label value outside the three enumerators; it keeps every path returning a
    // string.
    return "?";
}

// Formats a declared default by its C++ type: numbers through the stream, enumerations by value
// name and strings in double quotes. Message fields carry no default and print ?.
std::string DefaultText(const FieldDescriptor* field) {
    std::ostringstream out;
    switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32:
            out << field->default_value_int32();
            break;
        case FieldDescriptor::CPPTYPE_INT64:
            out << field->default_value_int64();
            break;
        case FieldDescriptor::CPPTYPE_UINT32:
            out << field->default_value_uint32();
            break;
        case FieldDescriptor::CPPTYPE_UINT64:
            out << field->default_value_uint64();
            break;
        case FieldDescriptor::CPPTYPE_DOUBLE:
            out << field->default_value_double();
            break;
        case FieldDescriptor::CPPTYPE_FLOAT:
            out << field->default_value_float();
            break;
        case FieldDescriptor::CPPTYPE_BOOL:
            out << (field->default_value_bool() ? "true" : "false");
            break;
        case FieldDescriptor::CPPTYPE_ENUM:
            // The name is printed rather than the number, so renaming the default value also shows
            // up as a changed line.
            out << field->default_value_enum()->name();
            break;
        case FieldDescriptor::CPPTYPE_STRING:
            out << '"' << field->default_value_string() << '"';
            break;
        case FieldDescriptor::CPPTYPE_MESSAGE:
            out << "?";
            break;
    }
    return out.str();
}

// Builds one line per field, for example "field M 3 count optional int32 default=0": message,
// number, name, label and type, then the referenced type for enumerations and messages, and a
// default only when one is declared.
std::string FieldLine(const Descriptor* message, const FieldDescriptor* field) {
    std::ostringstream out;
    out << "field " << message->name() << ' ' << field->number() << ' ' << field->name() << ' '
        << LabelName(field->label()) << ' ' << field->type_name();
    // type_name gives only the kind, so the referenced type is appended to tell apart two
    // enumeration fields with different enumerations.
    if (field->type() == FieldDescriptor::TYPE_ENUM) {
        out << ' ' << LocalName(field->enum_type()->full_name());
    } else if (field->type() == FieldDescriptor::TYPE_MESSAGE || field->type() == FieldDescriptor::TYPE_GROUP) {
        out << ' ' << LocalName(field->message_type()->full_name());
    }
    // True only for a default written in the .proto file, so an implicit zero or empty string adds
    // nothing to the line.
    if (field->has_default_value()) {
        out << " default=" << DefaultText(field);
    }
    return out.str();
}

// All values go on one line in declaration order, so reordering, renaming or renumbering any value
// changes the whole line.
std::string EnumLine(const EnumDescriptor* enumeration) {
    std::ostringstream out;
    out << "enum " << LocalName(enumeration->full_name());
    for (int i = 0; i < enumeration->value_count(); ++i) {
        out << ' ' << enumeration->value(i)->name() << '=' << enumeration->value(i)->number();
    }
    return out.str();
}

// A multiset counts duplicate lines instead of merging them; the counters tally lines by their
// first word.
struct Table {
    std::multiset<std::string> lines;
    int messages = 0, enums = 0, fields = 0;

    void Add(const std::string& line) {
        lines.insert(line);
        // A line with no space yields the whole line as its kind, which matches none of the three
        // kinds, so the line is stored but not counted.
        const std::string kind = line.substr(0, line.find(' '));
        messages += kind == "message";
        enums += kind == "enum";
        fields += kind == "field";
    }
};

// Walks each file's top-level messages in order and adds a message line, then the message's
// enumerations, then its fields.
Table FromDescriptors() {
    Table table;
    for (const char* name : kFiles) {
        const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(name);
        if (file == nullptr) {
            ADD_FAILURE() << name << " is not registered";
            continue;
        }
        for (int m = 0; m < file->message_type_count(); ++m) {
            const Descriptor* message = file->message_type(m);
            // The message line carries the file name, so moving a message to another file shows up
            // as a difference.
            table.Add("message " + file->name() + " " + message->name());
            for (int e = 0; e < message->enum_type_count(); ++e) {
                table.Add(EnumLine(message->enum_type(e)));
            }
            for (int f = 0; f < message->field_count(); ++f) {
                table.Add(FieldLine(message, message->field(f)));
            }
            // Nested messages and extensions would escape the table; the schema has none.
            EXPECT_EQ(message->nested_type_count(), 0) << message->name();
            EXPECT_EQ(message->extension_count(), 0) << message->name();
        }
    }
    return table;
}

// Reads the committed table from the directory that the build passes in PROTO_TEST_DIR, skipping
// blank lines and lines that start with #.
Table FromFixture() {
    Table table;
    std::ifstream in(PROTO_TEST_DIR "/schema_fields.txt");
    // A missing file fails the test but still returns an empty table, so the difference then lists
    // every line of the schema.
    EXPECT_TRUE(in.good()) << "cannot read " PROTO_TEST_DIR "/schema_fields.txt";
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        table.Add(line);
    }
    return table;
}

// Lists each line that occurs more often in from than in without. Every copy in from is visited,
// so a line that appears twice in from and once in without is printed twice.
std::string Difference(const std::multiset<std::string>& from, const std::multiset<std::string>& without) {
    std::string out;
    for (const std::string& line : from) {
        if (from.count(line) > without.count(line)) {
            out += "  " + line + "\n";
        }
    }
    return out;
}

TEST(SchemaFields, RegisteredSchemaMatchesTheTableLineForLine) {
    const Table expected = FromFixture();
    const Table actual = FromDescriptors();

    // Fixed totals guard the table itself, so deleting the same lines from both the table and the
    // schema still fails here.
    EXPECT_EQ(expected.messages, 104);
    EXPECT_EQ(expected.enums, 50);
    EXPECT_EQ(expected.fields, 406);

    const std::string onlyInTable = Difference(expected.lines, actual.lines);
    const std::string onlyInSchema = Difference(actual.lines, expected.lines);
    // Both directions go into one message, so a renamed field shows its old line under the first
    // heading and its new line under the second.
    EXPECT_TRUE(onlyInTable.empty() && onlyInSchema.empty()) << "in the table but not in the schema:\n"
                                                             << onlyInTable << "in the schema but not in the table:\n"
                                                             << onlyInSchema;
    // The line comparison already implies these counts; they name the kind of change when many
    // lines differ.
    EXPECT_EQ(actual.messages, expected.messages);
    EXPECT_EQ(actual.enums, expected.enums);
    EXPECT_EQ(actual.fields, expected.fields);
}

}  // namespace
