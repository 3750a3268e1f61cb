/*
 * Implements CefCommandLine as a mutex-guarded, ref-counted object that parses argv or a single
 * string into a program, lower-cased switches kept in first-appearance order, and trailing
 * arguments. It also rebuilds argv and a quoted string from that state. Read-only instances
 * silently ignore every mutator. The process-wide global line is such an instance, filled once
 * through initGlobal, which lifts the flag only for that call. setGlobalCommandLine fills it from
 * the given argv or /proc/self/cmdline, and GetGlobalCommandLine builds it lazily from /proc when
 * nothing set it first; both do so under globalLock.
 */
#include "cef_command_line.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

namespace {

class CommandLine : public CefCommandLine
{
public:
    explicit CommandLine(bool readOnly = false) : readOnly(readOnly) {}

    bool IsValid() override { return true; }
    bool IsReadOnly() override { return readOnly; }
    // The copy is built with the default constructor, so it is writable even when this line is
    // read-only. Its fields are filled without its own lock because no other reference to it
    // exists yet.
    CefRefPtr<CefCommandLine> Copy() override
    {
        QMutexLocker guard(&lock);
        CefRefPtr<CommandLine> copy = new CommandLine;
        copy->program = program;
        copy->switchOrder = switchOrder;
        copy->switches = switches;
        copy->arguments = arguments;
        return copy.get();
    }
    void InitFromArgv(int argc, const char *const *argv) override
    {
        std::vector<CefString> all;
        // A null argv gives an empty vector, which initFrom turns into a fully cleared line; a
        // null entry becomes an empty string so later positions are kept.
        for (int i = 0; argv && i < argc; ++i)
            all.push_back(CefString(argv[i] ? argv[i] : ""));
        initFrom(all);
    }
    void InitFromString(const CefString &commandLine) override
    {
        initFrom(splitCommandLine(commandLine.ToQString()));
    }
    void Reset() override
    {
        if (readOnly)
            return;
        QMutexLocker guard(&lock);
        program.clear();
        switchOrder.clear();
        switches.clear();
        arguments.clear();
    }
    // Rebuilds argv as the program, then each switch in first-appended order as --name or
    // --name=value, then '--' and the arguments. Example: program p, switch foo=1 and argument -x
    // give p, --foo=1, --, -x. The '--' lets initFrom read -x back as an argument rather than a
    // switch.
    void GetArgv(std::vector<CefString> &argv) override
    {
        QMutexLocker guard(&lock);
        argv.clear();
        argv.push_back(program);
        for (const CefString &name : switchOrder) {
            // switchOrder holds exactly the keys of switches: addSwitch records each new key once,
            // and Reset and initFrom clear both. So this lookup finds an existing entry.
            const CefString &value = switches[name];
            argv.push_back(value.empty()
                               ? CefString("--" + name.ToString())
                               : CefString("--" + name.ToString() + "=" + value.ToString()));
        }
        if (!arguments.empty())
            argv.push_back(CefString("--"));
        for (const CefString &argument : arguments)
            argv.push_back(argument);
    }
    CefString GetCommandLineString() override
    {
        std::vector<CefString> argv;
        GetArgv(argv);
        QStringList parts;
        for (const CefString &part : argv) {
            QString text = part.ToQString();
            // Only parts containing a space or tab are wrapped in quotes: a program /opt/my app
            // becomes "/opt/my app".
            if (text.contains(QLatin1Char(' ')) || text.contains(QLatin1Char('\t')))
                text = QLatin1Char('"') + text + QLatin1Char('"');
            parts << text;
        }
        return parts.join(QLatin1Char(' '));
    }
    CefString GetProgram() override
    {
        QMutexLocker guard(&lock);
        return program;
    }
    void SetProgram(const CefString &value) override
    {
        if (readOnly)
            return;
        QMutexLocker guard(&lock);
        program = value;
    }
    bool HasSwitches() override
    {
        QMutexLocker guard(&lock);
        return !switches.empty();
    }
    bool HasSwitch(const CefString &name) override
    {
        QMutexLocker guard(&lock);
        // The name is lower-cased exactly as stored keys are, so HasSwitch("Foo") finds --foo and
        // --FOO alike.
        return switches.count(lowerName(name)) != 0;
    }
    CefString GetSwitchValue(const CefString &name) override
    {
        QMutexLocker guard(&lock);
        auto it = switches.find(lowerName(name));
        // A missing switch and a switch given without a value both return an empty string;
        // HasSwitch tells them apart.
        return it == switches.end() ? CefString() : it->second;
    }
    void GetSwitches(SwitchMap &out) override
    {
        QMutexLocker guard(&lock);
        out = switches;
    }
    void AppendSwitch(const CefString &name) override { AppendSwitchWithValue(name, CefString()); }
    void AppendSwitchWithValue(const CefString &name, const CefString &value) override
    {
        if (readOnly)
            return;
        QMutexLocker guard(&lock);
        // Appending a name already present replaces its value but keeps its original place in
        // switchOrder.
        addSwitch(lowerName(name), value);
    }
    bool HasArguments() override
    {
        QMutexLocker guard(&lock);
        return !arguments.empty();
    }
    void GetArguments(ArgumentList &out) override
    {
        QMutexLocker guard(&lock);
        out = arguments;
    }
    void AppendArgument(const CefString &argument) override
    {
        if (readOnly)
            return;
        QMutexLocker guard(&lock);
        arguments.push_back(argument);
    }
    void PrependWrapper(const CefString &wrapper) override
    {
        if (readOnly)
            return;
        QMutexLocker guard(&lock);
        // Example: program p with argument a and wrapper "gdb --args" becomes program gdb with
        // arguments --args, p, a. Switches stay in the switch list, so GetArgv emits them right
        // after gdb.
        const QStringList parts = splitCommandLineList(wrapper.ToQString());
        // An empty or blank wrapper leaves the line unchanged.
        if (parts.isEmpty())
            return;
        // The wrapper becomes the program; the old program its first argument.
        std::vector<CefString> newArguments;
        for (int i = 1; i < parts.size(); ++i)
            newArguments.push_back(parts.at(i));
        newArguments.push_back(program);
        for (const CefString &argument : arguments)
            newArguments.push_back(argument);
        program = parts.first();
        arguments = newArguments;
    }

    // The global command line is filled once by the runtime, then read-only.
    void initGlobal(const std::vector<CefString> &argv)
    {
        // Saving and restoring the flag lets initFrom's own read-only check pass just for this
        // call.
        const bool wasReadOnly = readOnly;
        readOnly = false;
        initFrom(argv);
        readOnly = wasReadOnly;
    }

    static std::vector<CefString> splitCommandLine(const QString &text)
    {
        std::vector<CefString> out;
        for (const QString &part : splitCommandLineList(text))
            out.push_back(part);
        return out;
    }

private:
    // Windows rules, simplified: blanks separate, double quotes group.
    static QStringList splitCommandLineList(const QString &text)
    {
        QStringList out;
        QString current;
        bool quoted = false;
        bool any = false;
        // Each quote toggles grouping and is dropped. `any` records that a quote was seen, so ""
        // yields an empty part rather than nothing. Runs of blanks outside quotes add no empty
        // parts: a  "b c" "" gives a, b c and an empty string.
        for (QChar c : text) {
            if (c == QLatin1Char('"')) {
                quoted = !quoted;
                any = true;
            } else if (!quoted && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) {
                if (any || !current.isEmpty())
                    out << current;
                current.clear();
                any = false;
            } else {
                current += c;
            }
        }
        if (any || !current.isEmpty())
            out << current;
        return out;
    }

    static CefString lowerName(const CefString &name) { return name.ToQString().toLower(); }

    void addSwitch(const CefString &name, const CefString &value)
    {
        if (switches.count(name) == 0)
            switchOrder.push_back(name);
        switches[name] = value;
    }

    // Clears all state first, so parsing replaces rather than merges. The first element is always
    // the program, even when it starts with '-'. Before the first bare '--', an element starting
    // with '--', or with '-' and at least one more character, is a switch; a lone '-', the first
    // '--' itself, and everything after it are arguments. Only the first '=' splits: --A=b=c gives
    // switch a with value b=c, and values keep their case.
    void initFrom(const std::vector<CefString> &argv)
    {
        if (readOnly)
            return;
        QMutexLocker guard(&lock);
        program.clear();
        switchOrder.clear();
        switches.clear();
        arguments.clear();
        if (argv.empty())
            return;
        program = argv.front();
        bool switchesEnded = false;
        for (size_t i = 1; i < argv.size(); ++i) {
            const QString arg = argv[i].ToQString();
            if (!switchesEnded && arg == QLatin1String("--")) {
                switchesEnded = true;
                continue;
            }
            int prefix = 0;
            if (!switchesEnded) {
                if (arg.startsWith(QLatin1String("--")))
                    prefix = 2;
                else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1)
                    prefix = 1;
            }
            if (prefix == 0) {
                arguments.push_back(argv[i]);
                continue;
            }
            const QString body = arg.mid(prefix);
            const int eq = body.indexOf(QLatin1Char('='));
            if (eq < 0)
                addSwitch(body.toLower(), CefString());
            else
                addSwitch(body.left(eq).toLower(), body.mid(eq + 1));
        }
    }

    bool readOnly;
    QMutex lock;
    CefString program;                  // guarded by lock
    std::vector<CefString> switchOrder; // guarded by lock
    SwitchMap switches;                 // guarded by lock
    ArgumentList arguments;             // guarded by lock

    IMPLEMENT_REFCOUNTING(CommandLine);
};

QMutex globalLock;
CefRefPtr<CommandLine> globalCommandLine; // guarded by globalLock

std::vector<CefString> processArguments()
{
    std::vector<CefString> out;
    QFile file(QStringLiteral("/proc/self/cmdline"));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QByteArray data = file.readAll();
    for (const QByteArray &part : data.split('\0'))
        out.push_back(CefString(part.toStdString()));
    // split leaves an empty last piece when the data ends in NUL; that piece is dropped, while
    // empty arguments in the middle are kept. An unreadable file gives an empty vector.
    if (!out.empty() && out.back().empty() && data.endsWith('\0'))
        out.pop_back();
    return out;
}

} // namespace

namespace CefRuntime {

// Each call replaces the global instance with a new read-only one. References returned earlier by
// GetGlobalCommandLine keep pointing at the old object.
void setGlobalCommandLine(int argc, const char *const *argv)
{
    std::vector<CefString> all;
    if (argv) {
        for (int i = 0; i < argc; ++i)
            all.push_back(CefString(argv[i] ? argv[i] : ""));
    } else {
        all = processArguments();
    }
    QMutexLocker guard(&globalLock);
    globalCommandLine = new CommandLine(true);
    globalCommandLine->initGlobal(all);
}

} // namespace CefRuntime

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine()
{
    // Lines made here are writable, unlike the global one.
    return new CommandLine;
}

CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine()
{
    QMutexLocker guard(&globalLock);
    // Built on first use when setGlobalCommandLine has not run; holding globalLock across the
    // check and the build means concurrent first calls share one instance.
    if (!globalCommandLine) {
        globalCommandLine = new CommandLine(true);
        globalCommandLine->initGlobal(processArguments());
    }
    return globalCommandLine.get();
}
