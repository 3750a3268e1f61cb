// Page side of the webengine engine, injected into every frame before the page's own
// scripts run. It provides cefQuery, cefQueryCancel and setMessageCallback and carries
// their traffic to the native side: the top frame over the web channel, a sub-frame by
// postMessage to the top frame, which relays. Calls made before the channel is up wait
// in a queue.
(function () {
    'use strict';
    if (window.__varnokGlue)
        return;
    // Only our own pages (file: addresses) get the page channel.
    if (location.protocol !== 'file:')
        return;
    var ownOrigin = 'file://';
    var isTop = (window === window.top);
    var context = (function () {
        var bytes = new Uint32Array(4);
        crypto.getRandomValues(bytes);
        return Array.prototype.map.call(bytes, function (b) { return b.toString(16); }).join('-');
    })();

    var nextQueryId = 1;
    var queries = new Map();        // query id -> {onSuccess, onFailure, persistent}
    var functions = new Map();      // handle -> page function
    var handles = new Map();        // page function -> handle
    var nextHandle = 1;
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
        }
        if (Array.isArray(value))
            return { a: value.map(function (v) { return encode(v, depth + 1); }) };
        var fields = {};
        Object.keys(value).forEach(function (key) { fields[key] = encode(value[key], depth + 1); });
        return { o: fields };
    }

    function decode(value) {
        if (value === null || typeof value !== 'object')
            return undefined;
        if ('b' in value) return !!value.b;
        if ('i' in value) return value.i | 0;
        if ('d' in value) return Number(value.d);
        if ('s' in value) return String(value.s);
        if ('n' in value) return null;
        if ('f' in value) return functions.get(value.f);
        if ('a' in value) return (value.a || []).map(decode);
        if ('o' in value) {
            var object = {};
            Object.keys(value.o || {}).forEach(function (key) { object[key] = decode(value.o[key]); });
            return object;
        }
        return undefined;
    }

    // ---- transport ----------------------------------------------------------------------
    var channel = null;             // top frame: the native bridge object
    var waiting = [];               // messages sent before the transport was ready
    var frames = new Map();         // top frame: sub-frame context -> its window

    function toNative(message) {
        message.context = context;
        if (isTop)
            sendFromTop(message);
        else
            window.top.postMessage({ varnokGlue: message }, ownOrigin);
    }

    function sendFromTop(message) {
        if (channel)
            channel.send(message);
        else
            waiting.push(message);
    }

    function fromNative(message) {
        if (!message || typeof message !== 'object')
            return;
        if (message.context !== context) {
            var target = isTop ? frames.get(message.context) : null;
            if (target)
                target.postMessage({ varnokGlue: message }, ownOrigin);
            return;
        }
        handle(message);
    }

    if (isTop) {
        window.addEventListener('message', function (event) {
            var message = event.data && event.data.varnokGlue;
            if (!message || typeof message !== 'object' || event.origin !== ownOrigin || !event.source)
                return;
            if (event.source === window)
                return;
            if (typeof message.context !== 'string' || message.context === context)
                return;
            if (message.type === 'open')
                frames.set(message.context, event.source);
            else if (frames.get(message.context) !== event.source)
                return;
            if (message.type === 'close')
                frames.delete(message.context);
            sendFromTop(message);
        });
        var connect = function () {
            if (typeof qt === 'undefined' || !qt.webChannelTransport || typeof QWebChannel === 'undefined')
                return;
            new QWebChannel(qt.webChannelTransport, function (webChannel) {
                var bridge = webChannel.objects.varnokBridge;
                if (!bridge)
                    return;
                bridge.deliver.connect(fromNative);
                channel = bridge;
                var queued = waiting;
                waiting = [];
                queued.forEach(function (message) { bridge.send(message); });
            });
        };
        connect();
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
        switch (message.type) {
        case 'answer': {
            var query = queries.get(message.id);
            if (!query)
                return;
            if (!query.persistent || !message.success)
                queries.delete(message.id);
            if (message.success) {
                if (typeof query.onSuccess === 'function')
                    query.onSuccess(String(message.text));
            } else if (typeof query.onFailure === 'function') {
                query.onFailure(message.code | 0, String(message.text));
            }
            return;
        }
        case 'invoke': {
            var result = { type: 'result', seq: message.seq };
            try {
                var fn = functions.get(message.handle);
                if (typeof fn !== 'function')
                    throw new TypeError('not a function');
                var args = (message.args || []).map(decode);
                result.value = encode(fn.apply(undefined, args));
                result.ok = true;
            } catch (e) {
                result.ok = false;
                result.error = String(e);
            }
            toNative(result);
            return;
        }
        case 'eval': {
            try {
                (0, eval)(String(message.code));
            } catch (e) {
                console.error(e);
            }
            return;
        }
        }
    }

    // ---- page functions -----------------------------------------------------------------
    function cefQuery(request) {
        if (closed || !request || typeof request !== 'object' || typeof request.request !== 'string')
            return undefined;
        var id = nextQueryId++;
        var persistent = request.persistent === true;
        queries.set(id, { onSuccess: request.onSuccess, onFailure: request.onFailure, persistent: persistent });
        toNative({ type: 'query', id: id, request: request.request, persistent: persistent });
        return id;
    }

    function cefQueryCancel(id) {
        if (!queries.delete(id))
            return undefined;
        toNative({ type: 'cancel', id: id });
        return undefined;
    }

    function setMessageCallback() {
        toNative({ type: 'call', name: 'setMessageCallback',
                   args: Array.prototype.map.call(arguments, function (v) { return encode(v); }) });
        return undefined;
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
        closed = true;
        toNative({ type: 'close' });
    });
    toNative({ type: 'open', url: location.href, top: isTop });
})();
