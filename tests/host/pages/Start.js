// A page of ours: asks the native side and records answers and page events.
window.answers = [];
window.ask = function (text) {
    return window.cefQuery({
        request: text,
        persistent: false,
        onSuccess: function (response) { window.answers.push('success:' + response); },
        onFailure: function (code, message) { window.answers.push('failure:' + code + ':' + message); }
    });
};
window.received = [];
// Registers a function for the event that records its argument array and returns result.
window.listen = function (name, result) {
    window.setMessageCallback(name, function (args) {
        window.received.push(name + ':' + JSON.stringify(args));
        return result;
    });
};
window.loaded = true;
