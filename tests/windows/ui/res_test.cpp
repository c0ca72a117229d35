// Setup.exe's resources as the program finds them: each dialog template field by
// field, every numbered string, the two icon images and the version.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "resource.h"

namespace {

// Equality is defaulted, so two items match only when every field does, the style bits and the id
// included.
struct Item {
    DWORD style;
    short x, y, cx, cy;
    WORD id;
    std::string cls;   // "BUTTON", "EDIT", "STATIC" for the predefined classes
    std::string text;  // "#128" for a resource number
    bool operator==(const Item&) const = default;
};

// The defaults are what a test sees when the resource is not found: a zero frame, no font and no
// items.
struct Dialog {
    DWORD style = 0, exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::string caption, font;
    WORD points = 0;
    std::vector<Item> items;
};

// GoogleTest prints a mismatched item through this operator. The style goes out in hex, and
// std::dec is set again at once, or the coordinates and the id would come out in hex too.
std::ostream& operator<<(std::ostream& os, const Item& i) {
    return os << std::hex << "0x" << i.style << std::dec << " " << i.x << "," << i.y << " " << i.cx << "x" << i.cy
              << " id " << i.id << " " << i.cls << " \"" << i.text << "\"";
}

// A cursor over a packed resource. It holds no end, so the caller must read the fields in exactly
// the order and widths of the template; one read too many or too few shifts everything after it.
class Reader {
public:
    explicit Reader(const BYTE* p) : start_(p), p_(p) {}
    WORD Word() {
        WORD w;
        // Copied rather than read through a cast pointer, because p_ is a byte pointer with no
        // promise of alignment for a wider type.
        std::memcpy(&w, p_, 2);
        p_ += 2;
        return w;
    }
    DWORD Dword() {
        DWORD d;
        std::memcpy(&d, p_, 4);
        p_ += 4;
        return d;
    }
    // The cast restores the sign: a stored 0xFFFF comes back as -1.
    short Short() { return static_cast<short>(Word()); }
    std::string Text() {
        std::string s;
        // The loop condition consumes the terminating zero as well, so the cursor ends on the
        // field after the string. An empty string is a single zero word. Characters from 0x100 up
        // become '?', which keeps the result one byte per character.
        for (WORD c; (c = Word()) != 0;) s += static_cast<char>(c < 0x100 ? c : '?');
        return s;
    }
    // A name or a number (0xFFFF followed by it).
    std::string NameOrNumber() {
        WORD first;
        // Peeks without moving the cursor, since the word may already be the first character of a
        // string that Text has to read whole. The words 0xFFFF, 0x0080 give "#128"; a lone zero
        // word gives "".
        std::memcpy(&first, p_, 2);
        if (first == 0xFFFF) {
            Word();
            return "#" + std::to_string(Word());
        }
        return Text();
    }
    // Alignment is counted from the start of the template, not from the address. An item that ends
    // at offset 190 is followed by two bytes of padding, and the next one starts at 192.
    void AlignDword() {
        while ((p_ - start_) % 4) ++p_;
    }
    void Skip(size_t n) { p_ += n; }

private:
    const BYTE* start_;
    const BYTE* p_;
};

// Walks the template from front to back: the fixed header, the menu, class and caption, the font
// if there is one, then the items. Each read moves the shared cursor, so the statements can't be
// reordered.
Dialog LoadDialog(int id) {
    // A null module means the running executable, so the resources have to be linked into the test
    // program itself.
    HRSRC found = ::FindResourceA(nullptr, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(5) /* RT_DIALOG */);
    EXPECT_NE(found, nullptr) << "dialog " << id;
    Dialog d;
    // EXPECT_NE records the failure but goes on, and ASSERT_NE can't be used in a function that
    // returns a value, so the null handle is stopped here.
    if (!found) return d;
    Reader r(static_cast<const BYTE*>(::LockResource(::LoadResource(nullptr, found))));
    d.style = r.Dword();
    d.exStyle = r.Dword();
    // The item count comes before the frame in the template, so it is kept until the loop.
    WORD count = r.Word();
    d.x = r.Short();
    d.y = r.Short();
    d.cx = r.Short();
    d.cy = r.Short();
    // The read inside the macro also moves the cursor past the field, so this check and the next
    // can't be dropped without replacing the read.
    EXPECT_EQ(r.NameOrNumber(), "") << "menu";
    EXPECT_EQ(r.NameOrNumber(), "") << "class";
    d.caption = r.Text();
    // The point size and font name are present only with this style bit. Reading them without it
    // would eat into the first item.
    if (d.style & DS_SETFONT) {
        d.points = r.Word();
        d.font = r.Text();
    }
    const char* classes[] = {"BUTTON", "EDIT", "STATIC"};
    for (WORD i = 0; i < count; ++i) {
        // Every item starts on a four-byte boundary, while the strings before it can end on any
        // even offset.
        r.AlignDword();
        Item item;
        item.style = r.Dword();
        // This too is a read the layout depends on: it steps over the four bytes between the style
        // and the position.
        EXPECT_EQ(r.Dword(), 0u) << "extended style of item " << i;
        item.x = r.Short();
        item.y = r.Short();
        item.cx = r.Short();
        item.cy = r.Short();
        item.id = r.Word();
        item.cls = r.NameOrNumber();
        if (item.cls == "#128" || item.cls == "#129" || item.cls == "#130") item.cls = classes[item.cls[3] - '8'];
        item.text = r.NameOrNumber();
        // The inner call takes the count word first, then that many bytes of creation data are
        // passed over; a zero count skips nothing.
        r.Skip(r.Word());
        d.items.push_back(item);
    }
    return d;
}

// The id of controls that the tables below give no number of their own, as it is stored in a
// 16-bit field.
constexpr WORD kNone = 0xFFFF;

// Each dialog as the product defines it; all of them in 8-point MS Sans Serif.
struct DialogCase {
    const char* name;
    int id;
    DWORD style;
    std::vector<short> frame;  // x, y, width, height in dialog units
    std::string caption;
    std::vector<Item> items;
};
// GoogleTest finds this by argument lookup, so it must stay in the namespace of DialogCase. A
// failure then shows the dialog's name instead of the raw bytes of the struct.
void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

// Items are listed in template order, because the test compares them by index. Texts are compared
// exactly, with '&' and line breaks included.
const DialogCase kDialogs[] = {
    {"AboutBox", IDD_ABOUT, 0x80C800C0u, {34, 22, 227, 31}, "About Tavisto",
     {
         {0x50000003, 6, 6, 20, 20, kNone, "STATIC", "#128"},
         {0x50020000, 35, 8, 119, 8, kNone, "STATIC", "TavistoInstaller Version 1.0"},
         {0x50020000, 35, 19, 151, 8, kNone, "STATIC", "Copyright (C) 1998 Zandrel, Ltd."},
         {0x50030001, 192, 6, 32, 14, IDOK, "BUTTON", "OK"},
     }},
    {"MainDialog", IDD_INSTALLER, 0x90C800C0u, {0, 0, 318, 204}, "Zandrel Tavisto Installer",
     {
         {0x50020000, 8, 31, 297, 9, kNone, "STATIC",
          "With this program you can convert the demo version of Vorlane 1.x into the full version."},
         {0x50020000, 8, 61, 261, 16, kNone, "STATIC",
          "When you have entered the correct values the Install button wll be enabled. Click this button to "
          "begin installation."},
         {0x50010000, 191, 102, 59, 14, 1002, "BUTTON", "&Zandrel, Ltd."},
         {0x50020000, 8, 124, 8, 8, kNone, "STATIC", "&1."},
         {0x50020000, 18, 124, 250, 8, kNone, "STATIC",
          "Please enter the full path to Vorlane executable file in the box below:"},
         {0x50810080, 18, 135, 249, 12, 1000, "EDIT", ""},
         {0x50010000, 271, 133, 38, 14, 1001, "BUTTON", "&Browse"},
         {0x50020000, 8, 158, 8, 8, 1005, "STATIC", "&2."},
         {0x50020000, 18, 158, 234, 19, 1004, "STATIC",
          "Now you have entered correct information for the Vorlane installation.\nClick Install button to "
          "begin installation."},
         {0x50010001, 169, 183, 86, 14, IDOK, "BUTTON", "&Install"},
         {0x50010000, 259, 183, 50, 14, IDCANCEL, "BUTTON", "E&xit"},
     }},
    {"MakerInfoBox", IDD_MAKER_INFO, 0x80C800C0u, {34, 22, 219, 76}, "About Zandrel, Ltd.",
     {
         {0x50030001, 167, 54, 46, 14, IDOK, "BUTTON", "OK"},
         {0x50020000, 6, 10, 191, 46, kNone, "STATIC",
          "Zandrel, Ltd.\n14 Quarry Lane, Halbrook HB7 2QX\n\nhttp://www.zandrel.example/\n"
          "support@zandrel.example"},
     }},
    {"ProgressWindow", IDD_PROGRESS, 0x80C800C0u, {0, 0, 186, 33}, "Processing...",
     {
         {0x50020000, 6, 4, 154, 8, 1055, "STATIC", "Processing..."},
         {0x50000007, 6, 14, 155, 12, 1057, "STATIC", ""},
         {0x50020000, 163, 16, 20, 7, 1056, "STATIC", "100%"},
         {0x48010000, 121, 1, 50, 14, 1058, "BUTTON", "Cancel"},
     }},
};

class DialogTemplate : public ::testing::TestWithParam<DialogCase> {};

// Runs once for each entry of kDialogs.
TEST_P(DialogTemplate, IsTheProductsFieldByField) {
    const DialogCase& c = GetParam();
    const Dialog d = LoadDialog(c.id);
    EXPECT_EQ(d.style, c.style);
    EXPECT_EQ(d.exStyle, 0u);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::vector<short>{d.x, d.y, d.cx, d.cy}), c.frame);
    EXPECT_EQ(d.caption, c.caption);
    EXPECT_EQ(d.font, "MS Sans Serif");
    EXPECT_EQ(d.points, 8);
    // Stops the test on a different count, since the loop indexes both lists with the same i.
    ASSERT_EQ(d.items.size(), c.items.size());
    for (size_t i = 0; i < c.items.size(); ++i) EXPECT_EQ(d.items[i], c.items[i]) << "item " << i;
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Res, DialogTemplate, ::testing::ValuesIn(kDialogs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StringTable, EveryNumberedStringExactly) {
    const struct {
        UINT id;
        const char* text;
    } cases[] = {
        {101, "&About Tavisto..."},
        {102, "Tavisto Installer"},
        {103, "Installing..."},
        {104, "Installation of the full version is complete!"},
        {105, "Original executable file cannot be located!"},
        {106, "Updating file cannot be found or is corrupt.\nContact Zandrel Ltd. for assistance"},
        {107, "Original executable file was modified or is of wrong version.\nContact Zandrel Ltd. for assistance"},
        {108,
         "Error occured while converting an executable file to the full version.\nContact Zandrel Ltd. for "
         "assistance"},
        {109, "<enter path to vorlane.exe here>"},
        {110, "Executable Files (*.exe)|*.exe||"},
        {111, "Vorlane can't be upgraded while its files are in use.\nPlease close %s, then try again."},
        {112, "Vorlane can't be upgraded while another program uses %s.\nPlease close that program, then try again."},
        {113, "Another installation of the full version is already running.\nWait until it has finished."},
        {120, "Installing the full version of Vorlane. Please wait until it is done."},
        {59142, "Welcome to Vorlane Installer!"},
    };
    for (const auto& c : cases) {
        char buffer[512] = {};
        int n = ::LoadStringA(nullptr, c.id, buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), c.text) << c.id;
    }
}

TEST(Icon, TwoSixteenColourImagesOf32And16Pixels) {
    // Type 14 is the icon group, a directory that names the images; each image is a resource of
    // its own, of type 3.
    HRSRC group = ::FindResourceA(nullptr, MAKEINTRESOURCEA(IDI_APPLICATION_ICON), MAKEINTRESOURCEA(14));
    ASSERT_NE(group, nullptr);
    const BYTE* dir = static_cast<const BYTE*>(::LockResource(::LoadResource(nullptr, group)));
    WORD count;
    std::memcpy(&count, dir + 4, 2);
    ASSERT_EQ(count, 2);
    std::vector<int> sizes;
    for (int i = 0; i < count; ++i) {
        // The directory has a 6-byte header with the count at offset 4, then entries of 14 bytes:
        // the second starts at 6 + 14 = 20.
        const BYTE* entry = dir + 6 + 14 * i;  // width, height, colours, reserved, planes, bits, bytes, id
        WORD bits, id;
        std::memcpy(&bits, entry + 6, 2);
        std::memcpy(&id, entry + 12, 2);
        sizes.push_back(entry[0]);
        EXPECT_EQ(entry[0], entry[1]);
        EXPECT_EQ(entry[2], 16) << "colours";
        EXPECT_EQ(bits, 4);
        HRSRC image = ::FindResourceA(nullptr, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(3));
        ASSERT_NE(image, nullptr);
        BITMAPINFOHEADER header;
        std::memcpy(&header, ::LockResource(::LoadResource(nullptr, image)), sizeof header);
        // The height is left out because an icon's header counts the colour and mask rows
        // together, 64 for a 32-pixel image.
        EXPECT_EQ(header.biWidth, entry[0]);
        EXPECT_EQ(header.biBitCount, 4);
    }
    // The order counts as well: the 32-pixel image comes first in the directory.
    EXPECT_EQ(sizes, (std::vector<int>{32, 16}));
    HICON big = static_cast<HICON>(::LoadImageA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_APPLICATION_ICON),
                                                IMAGE_ICON, 16, 16, 0));
    EXPECT_NE(big, nullptr);
}

// The version functions read from a file, so the test first asks for the path of its own
// executable.
TEST(Version, FileAndProductVersionAndInternalName) {
    char path[MAX_PATH];
    ::GetModuleFileNameA(nullptr, path, sizeof path);
    DWORD size = ::GetFileVersionInfoSizeA(path, nullptr);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> data(size);
    ASSERT_TRUE(::GetFileVersionInfoA(path, 0, size, data.data()));
    // VerQueryValueA points this into data, so the buffer must outlive every use of it.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
    for (const char* name : {"InternalName", "FileVersion", "ProductVersion"}) {
        char* value = nullptr;
        // The block is named by language 0409 and code page 04E4 in hex; strings stored under
        // another pair would not be found.
        std::string key = std::string("\\StringFileInfo\\040904E4\\") + name;
        ASSERT_TRUE(::VerQueryValueA(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &length)) << name;
        EXPECT_STREQ(value, std::string(name) == "InternalName" ? "TAVISTO" : "1.0.0.1") << name;
    }
}

}  // namespace
