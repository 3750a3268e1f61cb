#include "webengine_bridge.h"

#include <QFile>
#include <QJsonArray>

#include <algorithm>
#include <atomic>
#include <vector>

namespace WebEngine {

namespace {

// A message goes whole up to about this many characters of text (the glue's limit too),
// and a long one in parts of this many bytes of its JSON text: far below what the channel
// holds, even where every character is stored as two bytes.
constexpr int defaultWholeSize = 1 << 24;
constexpr int defaultPartSize = 1 << 22;
// What tests set instead (0: the default). Read on the Qt main thread, like the bridge.
int testWholeSize = 0;
int testPartSize = 0;
std::atomic<int> partsCrossed{0};

int maxWholeSize()
{
    return testWholeSize > 0 ? testWholeSize : defaultWholeSize;
}

int partSize()
{
    return testPartSize > 0 ? testPartSize : defaultPartSize;
}

// About how many characters the message's JSON text takes, counted until beyond limit.
int wireSize(const QJsonValue &message, int limit)
{
    qint64 size = 0;
    std::vector<QJsonValue> pending{message};
    while (!pending.empty() && size <= limit) {
        const QJsonValue value = std::move(pending.back());
        pending.pop_back();
        switch (value.type()) {
        case QJsonValue::String:
            size += value.toString().size() + 2;
            break;
        case QJsonValue::Array: {
            const QJsonArray items = value.toArray();
            size += items.size() + 2;
            for (const QJsonValue &item : items)
                pending.push_back(item);
            break;
        }
        case QJsonValue::Object: {
            const QJsonObject fields = value.toObject();
            size += 2;
            for (auto field = fields.begin(); field != fields.end(); ++field) {
                size += field.key().size() + 4;
                pending.push_back(field.value());
            }
            break;
        }
        default:
            size += 24;
            break;
        }
    }
    return int(std::min<qint64>(size, qint64(limit) + 1));
}

const char glue[] = R"JS(
// Injected into every frame before the page's own scripts run. Provides cefQuery,
// cefQueryCancel and setMessageCallback and carries the calls to the native side and the
// native side's calls back: the top frame over the web channel, a sub-frame by postMessage
// to the top frame, which relays both ways. Calls made before the channel is up wait in a
// queue; the native side runs them in order once it knows the frame's context.
(function () {
    'use strict';
    if (Object.prototype.hasOwnProperty.call(window, '__varnokGlue'))
        return;
    // Only our own pages (file: addresses) get the page channel.
    if (location.protocol !== 'file:')
        return;
    var ownOrigin = 'file://';
    var isTop = (window === window.top);
    var context = (function () {
        var words = new Uint32Array(4);
        crypto.getRandomValues(words);
        return Array.prototype.map.call(words, function (w) { return w.toString(16); }).join('');
    })();

    var functions = new Map();      // handle -> page function
    var handles = new Map();        // page function -> handle
    var nextHandle = 1;
    var nextQueryId = 1;
    // A query's answer functions get handles of their own, held until the query ends: its
    // last answer arrives or the page cancels it.
    var queries = new Map();        // query id -> { persistent, onSuccess, onFailure }
    var queryOfHandle = new Map();  // answer function's handle -> query id
    var ended = [];                 // ended queries the native side has not heard of yet
    var endedFlushPending = false;
    var closed = false;

    // Values cross typed, so that the native side sees what the page passed.
    function encode(value, depth) {
        depth = depth || 0;
        if (depth > 32)
            return { n: 1 };
        if (value === undefined)
            return { u: 1 };
        if (value === null)
            return { n: 1 };
        switch (typeof value) {
        case 'boolean':
            return { b: value };
        case 'number':
            if (Number.isInteger(value) && value >= -2147483648 && value <= 2147483647)
                return { i: value };
            return { d: value };
        case 'string':
            return { s: value };
        case 'function': {
            var handle = handles.get(value);
            if (handle === undefined) {
                handle = nextHandle++;
                handles.set(value, handle);
                functions.set(handle, value);
            }
            return { f: handle };
        }
        case 'symbol':
        case 'bigint':
            return { u: 1 };
        }
        if (Array.isArray(value))
            return { a: value.map(function (v) { return encode(v, depth + 1); }) };
        var fields = {};
        Object.keys(value).forEach(function (key) { fields[key] = encode(value[key], depth + 1); });
        return { o: fields };
    }

    function decode(value, depth) {
        depth = depth || 0;
        if (value === null || typeof value !== 'object' || depth > 32)
            return undefined;
        if ('b' in value) return !!value.b;
        if ('i' in value) return value.i | 0;
        if ('d' in value) return Number(value.d);
        if ('s' in value) return String(value.s);
        if ('n' in value) return null;
        if ('f' in value) return functions.get(value.f);
        if ('a' in value)
            return (Array.isArray(value.a) ? value.a : []).map(function (v) { return decode(v, depth + 1); });
        if ('o' in value) {
            var object = {};
            Object.keys(value.o || {}).forEach(function (key) { object[key] = decode(value.o[key], depth + 1); });
            return object;
        }
        return undefined;
    }

    // ---- transport ----------------------------------------------------------------------
    var bridge = null;              // top frame: the native bridge object
    var waiting = [];               // top frame: messages sent before the bridge was ready
    var frameKeys = new Map();      // top frame: sub-frame window -> frame key
    var frameWindows = new Map();   // top frame: frame key -> sub-frame window
    var contextFrames = new Map();  // top frame: sub-frame context -> its window
    var openContexts = new Map();   // top frame: sub-frame window -> its open context
    var nextFrameKey = 1;

    function toNative(message) {
        message.context = context;
        if (ended.length) {
            message.ended = ended;
            ended = [];
        }
        if (isTop)
            sendFromTop(message);
        else
            window.top.postMessage({ varnokGlue: message }, ownOrigin);
    }

    // The channel carries one message only up to a size: a longer one crosses as its JSON
    // text in parts, which the native side joins (and so does this side, the other way).
    var maxWholeSize = 1 << 24;
    var partSize = 1 << 22;

    // About how many characters the message's JSON text takes, counted until beyond limit.
    function wireSize(message, limit) {
        var size = 0;
        var pending = [message];
        while (pending.length && size <= limit) {
            var value = pending.pop();
            if (typeof value === 'string') {
                size += value.length + 2;
            } else if (Array.isArray(value)) {
                size += value.length + 2;
                for (var i = 0; i < value.length; ++i)
                    pending.push(value[i]);
            } else if (value !== null && typeof value === 'object') {
                var keys = Object.keys(value);
                size += 2;
                for (var k = 0; k < keys.length; ++k) {
                    size += keys[k].length + 4;
                    pending.push(value[keys[k]]);
                }
            } else {
                size += 24;
            }
        }
        return size;
    }

    function post(message) {
        if (wireSize(message, maxWholeSize) <= maxWholeSize) {
            bridge.inbox = message;
            return;
        }
        var text = JSON.stringify(message);
        for (var at = 0, part = 0; at < text.length; ++part) {
            var end = Math.min(text.length, at + partSize);
            // A surrogate pair stays in one part: half of one would not survive the way.
            var last = text.charCodeAt(end - 1);
            if (end < text.length && last >= 0xd800 && last <= 0xdbff)
                --end;
            bridge.inbox = { type: 'part', part: part, last: end === text.length,
                             data: text.slice(at, end) };
            at = end;
        }
    }

    // The long message coming from the native side, as far as its parts came.
    var partsText = null;
    var nextPart = 0;

    function fromChannel(message) {
        if (!message || message.type !== 'part') {
            fromNative(message);
            return;
        }
        if (message.part === 0) {
            partsText = [];
            nextPart = 0;
        }
        if (!partsText || message.part !== nextPart || typeof message.data !== 'string') {
            partsText = null;
            return;
        }
        partsText.push(message.data);
        ++nextPart;
        if (message.last !== true)
            return;
        var text = partsText.join('');
        partsText = null;
        var whole;
        try {
            whole = JSON.parse(text);
        } catch (e) {
            return;
        }
        text = null;
        fromNative(whole);
    }

    // The first message of a task goes at once; the ones after it in the same task go
    // together when the task ends, so that a burst of calls crosses in a few messages.
    var queueTask = window.queueMicrotask.bind(window);
    var outbox = null;
    var outboxLimit = 500;

    function sendFromTop(message) {
        if (!bridge) {
            waiting.push(message);
        } else if (outbox) {
            outbox.push(message);
            if (outbox.length >= outboxLimit)
                flushOutbox();
        } else {
            post(message);
            outbox = [];
            queueTask(endOutbox);
        }
    }

    function flushOutbox() {
        var items = outbox;
        outbox = [];
        if (items.length === 1)
            post(items[0]);
        else if (items.length)
            post({ type: 'batch', items: items });
    }

    function endOutbox() {
        flushOutbox();
        outbox = null;
    }

    function fromNative(message) {
        if (Array.isArray(message)) {
            message.forEach(fromNative);
            return;
        }
        if (!message || typeof message !== 'object')
            return;
        if (message.context !== context) {
            var target = isTop ? contextFrames.get(message.context) : null;
            if (target)
                target.postMessage({ varnokGlue: message }, ownOrigin);
            return;
        }
        handle(message);
    }

    function isOwnSubFrame(source) {
        try {
            for (var w = source, depth = 0; w && depth < 64; w = w.parent, ++depth) {
                if (w === window)
                    return source !== window;
                if (w === w.parent)
                    return false;
            }
        } catch (e) {
        }
        return false;
    }

    function findFrameElement(doc, w, depth) {
        if (!doc || depth > 16)
            return null;
        var frames = doc.querySelectorAll('iframe, frame');
        for (var i = 0; i < frames.length; ++i) {
            if (frames[i].contentWindow === w)
                return frames[i];
            var inner = null;
            try {
                inner = findFrameElement(frames[i].contentDocument, w, depth + 1);
            } catch (e) {
            }
            if (inner)
                return inner;
        }
        return null;
    }

    function frameKeyOf(w) {
        if (w === window)
            return 0;
        var key = frameKeys.get(w);
        if (key === undefined) {
            key = nextFrameKey++;
            frameKeys.set(w, key);
            frameWindows.set(key, w);
        }
        return key;
    }

    function forgetRemovedFrames() {
        frameWindows.forEach(function (w, key) {
            if (!w.closed)
                return;
            frameWindows.delete(key);
            frameKeys.delete(w);
            contextFrames.forEach(function (cw, ctx) {
                if (cw === w)
                    contextFrames.delete(ctx);
            });
            openContexts.delete(w);
            toNative({ type: 'removed', frame: key });
        });
    }

    // A removed frame's document may go without a word (its window is detached before its
    // pagehide can post): every frame tells the top frame when frames left its document.
    function frameRemovedHere() {
        if (isTop) {
            setTimeout(forgetRemovedFrames, 0);
            setTimeout(forgetRemovedFrames, 200);
        } else if (!closed) {
            window.top.postMessage({ varnokGlue: { type: 'check', context: context } }, ownOrigin);
        }
    }

    function holdsFrame(node) {
        if (node.nodeType !== 1)
            return false;
        if (node.tagName === 'IFRAME' || node.tagName === 'FRAME')
            return true;
        return !!(node.querySelector && node.querySelector('iframe, frame'));
    }

    new MutationObserver(function (records) {
        for (var i = 0; i < records.length; ++i) {
            for (var j = 0; j < records[i].removedNodes.length; ++j) {
                if (holdsFrame(records[i].removedNodes[j])) {
                    frameRemovedHere();
                    return;
                }
            }
        }
    }).observe(document, { childList: true, subtree: true });

    if (isTop) {
        window.addEventListener('message', function (event) {
            var message = event.data && event.data.varnokGlue;
            if (!message || typeof message !== 'object' || event.origin !== ownOrigin)
                return;
            if (!event.source || !isOwnSubFrame(event.source))
                return;
            if (typeof message.context !== 'string' || message.context === context)
                return;
            if (message.type === 'check') {
                frameRemovedHere();
                return;
            }
            if (message.type === 'open') {
                // A document says goodbye (pagehide) before the frame's next one opens: a
                // second open while one is open does not come from a new document.
                if (openContexts.has(event.source))
                    return;
                openContexts.set(event.source, message.context);
                contextFrames.set(message.context, event.source);
                message.frame = frameKeyOf(event.source);
                message.parentFrame = frameKeyOf(event.source.parent);
                // What the frame shows, as this frame sees it, not as the frame says.
                message.top = false;
                try {
                    message.url = String(event.source.location.href);
                } catch (e) {
                    message.url = '';
                }
            } else if (contextFrames.get(message.context) !== event.source) {
                return;
            }
            if (message.type === 'close' && openContexts.get(event.source) === message.context)
                openContexts.delete(event.source);
            sendFromTop(message);
            if (message.type === 'close')
                setTimeout(forgetRemovedFrames, 50);
        });
        if (typeof qt !== 'undefined' && qt.webChannelTransport && typeof QWebChannel !== 'undefined') {
            new QWebChannel(qt.webChannelTransport, function (webChannel) {
                var object = webChannel.objects.varnokBridge;
                if (!object)
                    return;
                object.deliver.connect(fromChannel);
                bridge = object;
                var queued = waiting;
                waiting = [];
                queued.forEach(post);
            });
        }
    } else {
        window.addEventListener('message', function (event) {
            var message = event.data && event.data.varnokGlue;
            if (!message || event.source !== window.top || event.origin !== ownOrigin)
                return;
            fromNative(message);
        });
    }

    // ---- native to page -----------------------------------------------------------------
    function handle(message) {
        var result = { type: 'result', seq: message.seq, reply: message.reply };
        try {
            var value;
            if (message.type === 'invoke') {
                var fn = functions.get(message.handle);
                if (typeof fn !== 'function')
                    throw new TypeError('not a function');
                var answered = queryOfHandle.get(message.handle);
                if (answered !== undefined) {
                    var query = queries.get(answered);
                    if (query && (!query.persistent || message.handle === query.onFailure))
                        endQuery(answered);
                }
                value = fn.apply(undefined, (message.args || []).map(function (v) { return decode(v); }));
            } else if (message.type === 'eval') {
                value = (0, eval)(String(message.code));
            } else if (message.type === 'define') {
                // A native function set on window under a name the glue does not provide.
                var name = String(message.name);
                if (!Object.prototype.hasOwnProperty.call(window, name))
                    define(name, function () { callNative(name, arguments, 0); });
                value = true;
            } else if (message.type === 'state') {
                value = { functions: functions.size, queries: queries.size };
            } else if (message.type === 'addFrame') {
                var frame = document.createElement('iframe');
                frame.name = String(message.name || '');
                frame.src = String(message.url || 'about:blank');
                (document.body || document.documentElement).appendChild(frame);
                value = true;
            } else if (message.type === 'removeFrame') {
                var w = isTop ? frameWindows.get(message.frame) : null;
                var element = w ? findFrameElement(document, w, 0) : null;
                if (element)
                    element.remove();
                value = !!element;
            } else {
                return;
            }
            result.value = encode(value);
            result.ok = true;
        } catch (e) {
            result.ok = false;
            result.error = String(e && e.message !== undefined ? e.message : e);
        }
        if (!closed && message.seq)
            toNative(result);
    }

    // ---- page functions -----------------------------------------------------------------
    function callNative(name, args, callId) {
        if (closed)
            return;
        toNative({ type: 'call', name: name, callId: callId || 0,
                   args: Array.prototype.map.call(args, function (v) { return encode(v); }) });
    }

    // What the native cefQuery takes; anything else it refuses and nothing is tracked.
    function isQuery(args) {
        var options = args[0];
        if (args.length !== 1 || options === null || typeof options !== 'object' ||
            Array.isArray(options))
            return false;
        // The native side sees the fields that encode() carries.
        var keys = Object.keys(options);
        var own = function (key) { return keys.indexOf(key) >= 0 ? options[key] : undefined; };
        return typeof own('request') === 'string' &&
               (own('persistent') === undefined || typeof own('persistent') === 'boolean') &&
               (own('onSuccess') === undefined || typeof own('onSuccess') === 'function') &&
               (own('onFailure') === undefined || typeof own('onFailure') === 'function');
    }

    function answerHandle(query, key, fn) {
        var handle = nextHandle++;
        functions.set(handle, fn);
        queryOfHandle.set(handle, query.id);
        query[key] = handle;
        return { f: handle };
    }

    function ignoreAnswer() {
    }

    // Both answer functions always cross (the page's, or one that ignores the answer), so
    // that the query's end reaches this side whichever answer comes.
    function encodeQuery(options, query) {
        var fields = {
            onSuccess: answerHandle(query, 'onSuccess', ignoreAnswer),
            onFailure: answerHandle(query, 'onFailure', ignoreAnswer)
        };
        Object.keys(options).forEach(function (key) {
            var value = options[key];
            if ((key === 'onSuccess' || key === 'onFailure') && typeof value === 'function') {
                functions.set(query[key], value);
            } else if (key !== 'onSuccess' && key !== 'onFailure') {
                if (key === 'persistent')
                    query.persistent = value === true;
                fields[key] = encode(value, 1);
            }
        });
        return { o: fields };
    }

    function flushEnded() {
        endedFlushPending = false;
        if (ended.length && !closed)
            toNative({ type: 'ended' });
    }

    // The query's functions go; the native side forgets its id with the next message.
    function endQuery(id) {
        var query = queries.get(id);
        if (!query)
            return;
        queries.delete(id);
        [query.onSuccess, query.onFailure].forEach(function (handle) {
            if (handle !== undefined) {
                functions.delete(handle);
                queryOfHandle.delete(handle);
            }
        });
        ended.push(id);
        if (!endedFlushPending) {
            endedFlushPending = true;
            setTimeout(flushEnded, 0);
        }
    }

    function cefQuery() {
        var id = nextQueryId++;
        if (closed)
            return id;
        if (!isQuery(arguments)) {
            callNative('cefQuery', arguments, id);
            return id;
        }
        var query = { id: id, persistent: false };
        var args = [encodeQuery(arguments[0], query)];
        queries.set(id, query);
        toNative({ type: 'call', name: 'cefQuery', callId: id, args: args });
        return id;
    }

    function cefQueryCancel() {
        if (closed)
            return;
        var id = arguments[0];
        var ours = typeof id === 'number' && Number.isInteger(id) && id >= 1 && id < nextQueryId;
        // A query of ours that ended has nothing left to cancel.
        if (ours && !queries.has(id))
            return;
        // The id the page holds stands for what the native cefQuery returned; an answer
        // already on its way finds no function.
        var args = Array.prototype.map.call(arguments, function (v, i) {
            return (i === 0 && ours) ? { r: v } : encode(v);
        });
        if (ours)
            endQuery(id);
        toNative({ type: 'call', name: 'cefQueryCancel', callId: 0, args: args });
    }

    function setMessageCallback() {
        callNative('setMessageCallback', arguments, 0);
    }

    function define(name, fn) {
        Object.defineProperty(window, name, { value: fn, writable: true, configurable: true });
    }
    define('__varnokGlue', true);
    define('cefQuery', cefQuery);
    define('cefQueryCancel', cefQueryCancel);
    define('setMessageCallback', setMessageCallback);

    window.addEventListener('pagehide', function () {
        if (closed)
            return;
        toNative({ type: 'close' });
        closed = true;
        // Nothing waits for the end of this task: the document is going.
        if (outbox && outbox.length)
            flushOutbox();
    });
    window.addEventListener('load', function () {
        if (!closed)
            toNative({ type: 'loaded' });
    });
    toNative({ type: 'open', url: location.href, top: isTop, name: window.name });
})();
)JS";

} // namespace

Bridge::Bridge(Receiver receiver, Trust trusted, QObject *parent)
    : QObject(parent), receiver(std::move(receiver)), trusted(std::move(trusted))
{
}

void Bridge::setInbox(const QJsonObject &message)
{
    if (message.value(QLatin1String("type")) == QLatin1String("part")) {
        takePart(message);
        return;
    }
    if (receiver)
        receiver(message);
}

void Bridge::takePart(const QJsonObject &part)
{
    const QJsonValue number = part.value(QLatin1String("part"));
    const QJsonValue data = part.value(QLatin1String("data"));
    if (number.toInt(-1) == 0) {
        partsText.clear();
        nextPart = 0;
    }
    if (nextPart < 0 || number.toInt(-1) != nextPart || !data.isString() ||
        (trusted && !trusted())) {
        dropParts();
        return;
    }
    partsText += data.toString().toUtf8();
    ++nextPart;
    ++partsCrossed;
    if (!part.value(QLatin1String("last")).toBool())
        return;
    QByteArray text;
    text.swap(partsText);
    dropParts();
    const QJsonDocument whole = QJsonDocument::fromJson(text);
    text.clear();
    if (whole.isObject() && receiver)
        receiver(whole.object());
}

void Bridge::dropParts()
{
    partsText = QByteArray();
    nextPart = -1;
}

void Bridge::send(const QJsonDocument &message)
{
    const QJsonValue whole =
        message.isArray() ? QJsonValue(message.array()) : QJsonValue(message.object());
    if (wireSize(whole, maxWholeSize()) <= maxWholeSize()) {
        emit deliver(message);
        return;
    }
    const QByteArray text = message.toJson(QJsonDocument::Compact);
    int part = 0;
    for (int at = 0; at < text.size(); ++part) {
        int end = std::min(text.size(), at + partSize());
        // A character's bytes stay in one part.
        while (end < text.size() && (uchar(text.at(end)) & 0xc0) == 0x80)
            --end;
        emit deliver(QJsonDocument(QJsonObject{
            {QLatin1String("type"), QLatin1String("part")},
            {QLatin1String("part"), part},
            {QLatin1String("last"), end == text.size()},
            {QLatin1String("data"), QString::fromUtf8(text.constData() + at, end - at)}}));
        ++partsCrossed;
        at = end;
    }
}

QString glueScript()
{
    static const QString script = [] {
        QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        QString text;
        if (client.open(QIODevice::ReadOnly))
            text = QString::fromUtf8(client.readAll());
        return text + QStringLiteral("\n") + QString::fromUtf8(glue);
    }();
    if (testWholeSize == 0 && testPartSize == 0)
        return script;
    QString sized = script;
    sized.replace(QStringLiteral("var maxWholeSize = 1 << 24;"),
                  QStringLiteral("var maxWholeSize = %1;").arg(maxWholeSize()));
    sized.replace(QStringLiteral("var partSize = 1 << 22;"),
                  QStringLiteral("var partSize = %1;").arg(partSize()));
    return sized;
}

void setMessageSizesForTesting(int wholeSize, int partBytes)
{
    testWholeSize = std::max(wholeSize, 0);
    // A part holds at least one whole character either way (four bytes, two UTF-16 units).
    testPartSize = partBytes > 0 ? std::max(partBytes, 4) : 0;
}

int partsCrossedForTesting()
{
    return partsCrossed.load();
}

} // namespace WebEngine
