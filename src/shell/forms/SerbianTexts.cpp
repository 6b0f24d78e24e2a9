/*
 * Translates the texts that Qt's own widgets show into Serbian, from tables compiled into the
 * program. The tables are merged on first use into one hash, keyed by Qt's translation context and
 * the English source text. A translator installed in the application answers Qt's lookups from
 * that hash, while SerbianButtonText reads the button table directly by button value. A text that
 * is in no table gives a null string, and Qt then goes on to other translators or shows the
 * English.
 */
#include "shell/forms/SerbianTexts.h"

#include <QCoreApplication>
#include <QHash>
#include <QTranslator>

namespace {

using SB = QDialogButtonBox;

// Qt asks the platform theme for a standard button's caption; the themes and the button box
// share these English texts.
const struct {
    // Used by SerbianButtonText, while the catalogue uses the source text. This extra field is why
    // the button rows are not of type Text and are added by a loop of their own.
    SB::StandardButton button;
    // Must match Qt's text to the letter, ampersand included: "&Yes" is found, "Yes" is not.
    const char* source;
    const char16_t* text;
} kButtons[] = {
    {SB::Ok, "OK", u"U redu"},
    {SB::Save, "Save", u"Sačuvaj"},
    {SB::SaveAll, "Save All", u"Sačuvaj sve"},
    {SB::Open, "Open", u"Otvori"},
    {SB::Yes, "&Yes", u"&Da"},
    {SB::YesToAll, "Yes to &All", u"Da za &sve"},
    {SB::No, "&No", u"&Ne"},
    {SB::NoToAll, "N&o to All", u"N&e za sve"},
    {SB::Abort, "Abort", u"Prekini"},
    {SB::Retry, "Retry", u"Pokušaj ponovo"},
    {SB::Ignore, "Ignore", u"Zanemari"},
    {SB::Close, "Close", u"Zatvori"},
    {SB::Cancel, "Cancel", u"Otkaži"},
    {SB::Discard, "Discard", u"Odbaci"},
    {SB::Help, "Help", u"Pomoć"},
    {SB::Apply, "Apply", u"Primeni"},
    {SB::Reset, "Reset", u"Poništi"},
    {SB::RestoreDefaults, "Restore Defaults", u"Vrati podrazumevano"},
};

// One translation without its context, which is named where the table is added to the catalogue.
// That lets a table serve several contexts. The source is the lookup key, so its ampersands, line
// breaks, markup and trailing blanks must stay exactly as Qt has them; placeholders such as %1
// must also remain in the translation, because Qt fills them in afterwards.
struct Text {
    const char* source;
    const char16_t* text;
};

// The GNOME theme names a few buttons its own way.
const Text kGnomeButtons[] = {
    {"&OK", u"&U redu"},
    {"&Save", u"&Sačuvaj"},
    {"&Cancel", u"&Otkaži"},
    {"&Close", u"&Zatvori"},
    {"Close without Saving", u"Zatvori bez čuvanja"},
};

// Texts looked up under the message box's own context; the captions of its other standard buttons
// come from the button table.
const Text kMessageBox[] = {
    {"OK", u"U redu"},
    {"Help", u"Pomoć"},
    {"Show Details...", u"Prikaži detalje..."},
    {"Hide Details...", u"Sakrij detalje..."},
};

// Qt's own file dialog: labels, tool buttons (tool tips and accessible names), its context
// menu, the sidebar and its questions. The tool buttons' shortcuts ("Alt+Left" ...) are key
// names, not texts, and stay as they are.
const Text kFileDialog[] = {
    {"Look in:", u"Traži u:"},
    {"File &name:", u"&Naziv datoteke:"},
    {"Files of type:", u"Tip datoteke:"},
    {"Directory:", u"Direktorijum:"},
    {"Back", u"Nazad"},
    {"Go back", u"Idi nazad"},
    {"Forward", u"Napred"},
    {"Go forward", u"Idi napred"},
    {"Parent Directory", u"Nadređeni direktorijum"},
    {"Go to the parent directory", u"Idi u nadređeni direktorijum"},
    {"Create New Folder", u"Napravi novi direktorijum"},
    {"Create a New Folder", u"Napravi novi direktorijum"},
    {"List View", u"Prikaz liste"},
    {"Change to list view mode", u"Prebaci na prikaz liste"},
    {"Detail View", u"Detaljan prikaz"},
    {"Change to detail view mode", u"Prebaci na detaljan prikaz"},
    {"Sidebar", u"Bočna traka"},
    {"List of places and bookmarks", u"Lista mesta i obeleživača"},
    {"Files", u"Datoteke"},
    {"Open", u"Otvori"},
    {"&Open", u"&Otvori"},
    {"Save As", u"Sačuvaj kao"},
    {"&Save", u"&Sačuvaj"},
    {"&Choose", u"&Izaberi"},
    {"&Rename", u"&Preimenuj"},
    {"&Delete", u"&Obriši"},
    {"Delete", u"Obriši"},
    {"Show &hidden files", u"Prikaži &skrivene datoteke"},
    {"&New Folder", u"&Novi direktorijum"},
    {"New Folder", u"Novi direktorijum"},
    {"Show ", u"Prikaži "},
    {"Recent Places", u"Nedavna mesta"},
    {"Remove", u"Ukloni"},
    {"Find Directory", u"Pronađi direktorijum"},
    {"Directories", u"Direktorijumi"},
    {"All Files (*)", u"Sve datoteke (*)"},
    {"All files (*)", u"Sve datoteke (*)"},
    {"My Computer", u"Moj računar"},
    {"%1 already exists.\nDo you want to replace it?", u"%1 već postoji.\nDa li želite da je zamenite?"},
    {"%1\nFile not found.\nPlease verify the correct file name was given.",
     u"%1\nDatoteka nije pronađena.\nProverite da li je naziv datoteke ispravan."},
    {"%1\nDirectory not found.\nPlease verify the correct directory name was given.",
     u"%1\nDirektorijum nije pronađen.\nProverite da li je naziv direktorijuma ispravan."},
    {"'%1' is write protected.\nDo you want to delete it anyway?",
     u"'%1' je zaštićen od upisa.\nDa li ipak želite da ga obrišete?"},
    {"Are you sure you want to delete '%1'?", u"Da li ste sigurni da želite da obrišete '%1'?"},
    {"Could not delete directory.", u"Direktorijum nije moguće obrisati."},
};

// The file list's columns and the names it gives to kinds of entries.
const Text kFileSystemModel[] = {
    {"Name", u"Naziv"},
    {"Size", u"Veličina"},
    {"Type", u"Tip"},
    {"Kind", u"Vrsta"},
    {"Date Modified", u"Datum izmene"},
    {"My Computer", u"Moj računar"},
    {"Computer", u"Računar"},
    {"Invalid filename", u"Neispravan naziv datoteke"},
    {"<b>The name \"%1\" cannot be used.</b><p>Try using another name, with fewer characters or no punctuation "
     "marks.",
     u"<b>Naziv „%1“ ne može da se koristi.</b><p>Pokušajte sa drugim nazivom, sa manje znakova ili bez znakova "
     u"interpunkcije."},
    {"%1 bytes", u"%1 bajtova"},
    {"%1 byte(s)", u"%1 bajt(ova)"},
};

// Added under two contexts, the icon provider's and the file dialog's, so these rows share the
// QFileDialog context with the file dialog table. A source text put in both tables would keep the
// translation from this one, which is added later.
const Text kFileIconProvider[] = {
    {"Drive", u"Disk"},          {"File Folder", u"Direktorijum"}, {"Folder", u"Direktorijum"},
    {"Shortcut", u"Prečica"},    {"Unknown", u"Nepoznato"},        {"File", u"Datoteka"},
    {"%1 File", u"%1 datoteka"},
};

// The context menu of every edit field.
const Text kEditMenu[] = {
    {"&Undo", u"&Opozovi"},
    {"&Redo", u"&Ponovi"},
    {"Cu&t", u"&Iseci"},
    {"&Copy", u"&Kopiraj"},
    {"&Paste", u"&Nalepi"},
    {"Delete", u"Obriši"},
    {"Select All", u"Izaberi sve"},
    {"Copy &Link Location", u"Kopiraj &adresu veze"},
};

// Kept apart from the edit menu because the spin box looks up its entries under its own context,
// and with different ampersands: "&Select All" here, "Select All" there.
const Text kSpinBoxMenu[] = {
    {"&Select All", u"&Izaberi sve"},
    {"&Step up", u"&Povećaj"},
    {"Step &down", u"&Smanji"},
};

// Covers both directions: the left and right entries belong to a horizontal bar, the top, bottom,
// up and down ones to a vertical bar.
const Text kScrollBarMenu[] = {
    {"Scroll here", u"Pomeri ovde"},
    {"Left edge", u"Levi kraj"},
    {"Top", u"Vrh"},
    {"Right edge", u"Desni kraj"},
    {"Bottom", u"Dno"},
    {"Page left", u"Stranica levo"},
    {"Page up", u"Stranica gore"},
    {"Page right", u"Stranica desno"},
    {"Page down", u"Stranica dole"},
    {"Scroll left", u"Pomeri levo"},
    {"Scroll up", u"Pomeri gore"},
    {"Scroll right", u"Pomeri desno"},
    {"Scroll down", u"Pomeri dole"},
};

// The abbreviation in front of each entry stays as it is, and the description after it is
// translated.
const Text kControlCharacterMenu[] = {
    {"Insert Unicode control character", u"Umetni Unicode kontrolni znak"},
    {"LRM Left-to-right mark", u"LRM oznaka sleva nadesno"},
    {"RLM Right-to-left mark", u"RLM oznaka zdesna nalevo"},
    {"ZWJ Zero width joiner", u"ZWJ spajač nulte širine"},
    {"ZWNJ Zero width non-joiner", u"ZWNJ razdvajač nulte širine"},
    {"ZWSP Zero width space", u"ZWSP razmak nulte širine"},
    {"LRE Start of left-to-right embedding", u"LRE početak ugrađivanja sleva nadesno"},
    {"RLE Start of right-to-left embedding", u"RLE početak ugrađivanja zdesna nalevo"},
    {"LRO Start of left-to-right override", u"LRO početak nametanja sleva nadesno"},
    {"RLO Start of right-to-left override", u"RLO početak nametanja zdesna nalevo"},
    {"PDF Pop directional formatting", u"PDF kraj smera pisanja"},
    {"LRI Left-to-right isolate", u"LRI izdvajanje sleva nadesno"},
    {"RLI Right-to-left isolate", u"RLI izdvajanje zdesna nalevo"},
    {"FSI First strong isolate", u"FSI izdvajanje po prvom jakom znaku"},
    {"PDI Pop directional isolate", u"PDI kraj izdvajanja"},
};

// The zero byte keeps context and source apart. Without it, "AB" with "C" and "A" with "BC" would
// give the same key. Building and looking up both go through here, so the two cannot drift apart.
QByteArray Key(const char* context, const char* source)
{
    return QByteArray(context) + '\0' + source;
}

// Context and English text to Serbian, built once.
const QHash<QByteArray, QString>& Catalogue()
{
    // Filled by the first lookup and kept until the program ends; later calls return the same
    // hash. Changes to the tables are therefore made in the source, not at run time.
    static const QHash<QByteArray, QString> catalogue = [] {
        QHash<QByteArray, QString> c;
        // The tables are taken by reference to the array, so the loop knows the length of each
        // one. Inserting a key that already exists replaces its text without notice, which makes
        // the order of the calls below matter for duplicates.
        const auto add = [&c](std::initializer_list<const char*> contexts, const auto& texts) {
            for (const char* context : contexts)
                for (const Text& t : texts)
                    c.insert(Key(context, t.source), QString::fromUtf16(t.text));
        };
        // Each button is stored twice, once for the platform theme and once for the button box,
        // since either may be asked for the caption.
        for (const auto& b : kButtons)
            for (const char* context : {"QPlatformTheme", "QDialogButtonBox"})
                c.insert(Key(context, b.source), QString::fromUtf16(b.text));
        // These add to the button rows under QDialogButtonBox without replacing them, because the
        // keys differ: "&Save" here, "Save" there.
        add({"QGnomeTheme", "QDialogButtonBox"}, kGnomeButtons);
        add({"QMessageBox"}, kMessageBox);
        add({"QFileDialog"}, kFileDialog);
        add({"QFileSystemModel"}, kFileSystemModel);
        add({"QAbstractFileIconProvider", "QFileDialog"}, kFileIconProvider);
        add({"QLineEdit", "QWidgetTextControl"}, kEditMenu);
        add({"QAbstractSpinBox"}, kSpinBoxMenu);
        add({"QScrollBar"}, kScrollBarMenu);
        add({"QUnicodeControlCharacterMenu"}, kControlCharacterMenu);
        return c;
    }();
    return catalogue;
}

// Reads from the catalogue instead of a loaded translation file, so load() is not needed before it
// is installed.
class SerbianTranslator final : public QTranslator {
public:
    using QTranslator::QTranslator;

    // The disambiguation and the plural number are ignored, so one context and source text has a
    // single translation wherever it is used. For an unknown key value() returns a null string,
    // which Qt takes as not found; an empty but non-null string would blank the text instead.
    QString translate(const char* context, const char* sourceText, const char* /*disambiguation*/,
                      int /*n*/) const override
    {
        if (!context || !sourceText)
            return {};
        return Catalogue().value(Key(context, sourceText));
    }
    // The base class has no file loaded and would report itself empty. Qt then would not announce
    // the language change on installation, and widgets already created would not be told to update
    // their texts.
    bool isEmpty() const override { return false; }
};

}  // namespace

// The application object owns the translator as its parent, so the caller must not delete the
// returned pointer as its owner. Qt searches the latest installed translator first, so one
// installed after this takes precedence over it.
QTranslator* InstallSerbianTexts(QCoreApplication& app)
{
    auto* translator = new SerbianTranslator(&app);
    QCoreApplication::installTranslator(translator);
    return translator;
}

// Works without the translator being installed, as it reads the table itself. The first row with
// the button wins, and a button without a row gives a null string, which a caller would show as an
// empty caption. SB::Ok gives "U redu".
QString SerbianButtonText(QDialogButtonBox::StandardButton button)
{
    for (const auto& b : kButtons)
        if (b.button == button)
            return QString::fromUtf16(b.text);
    return {};
}
