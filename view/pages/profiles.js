// The page section for the sample profile: the current mode's buttons, changing, adding and
// removing a button, saving, and exporting the current mode to a pfd file and back.
(function () {
  'use strict';

  var file = 'view/profiles/sample.xml';
  var modes = '/profile/modeSetting/modes';
  var current = modes + '/mode[@index=' + modes + '/@currentMode]';
  var query = window.varnok.query;
  var log = window.varnok.log;

  function byId(id) { return document.getElementById(id); }

  function status(text) {
    byId('profile-status').textContent = text;
    log('profile: ' + text);
  }

  function quoted(text) {
    return "'" + String(text).replace(/'/g, '') + "'";
  }

  // queryProfile answers the selected nodes as XML text, one after the other.
  function parseButtons(text) {
    var list = [];
    var doc = new DOMParser().parseFromString('<list>' + text + '</list>', 'application/xml');
    var nodes = doc.getElementsByTagName('button');
    for (var i = 0; i < nodes.length; ++i) {
      list.push({ id: nodes[i].getAttribute('id') || '', name: nodes[i].getAttribute('name') || '',
                  code: nodes[i].getAttribute('code') || '' });
    }
    return list;
  }

  function showButtons(text) {
    var body = byId('profile-buttons').tBodies[0];
    var select = byId('profile-button');
    body.innerHTML = '';
    select.innerHTML = '';
    parseButtons(text).forEach(function (button) {
      var row = body.insertRow();
      row.insertCell().textContent = button.id;
      row.insertCell().textContent = button.name;
      var code = document.createElement('code');
      code.textContent = button.code;
      row.insertCell().appendChild(code);
      var option = document.createElement('option');
      option.value = button.id;
      option.textContent = button.id + ' ' + button.name;
      select.appendChild(option);
    });
  }

  function refresh() {
    query({ funcname: 'queryProfile', filePath: file, xpath: current }, function (text) {
      var doc = new DOMParser().parseFromString(text || '<none/>', 'application/xml');
      var mode = doc.documentElement;
      byId('profile-mode').textContent = mode.getAttribute('name')
        ? 'mode ' + mode.getAttribute('index') + ': ' + mode.getAttribute('name') : '';
    });
    query({ funcname: 'queryProfile', filePath: file, xpath: current + '/buttons/button' },
          showButtons);
  }

  function selectedButton() {
    return current + '/buttons/button[@id=' + quoted(byId('profile-button').value) + ']';
  }

  byId('profile-change').onclick = function () {
    query({ funcname: 'modifyProfile', filePath: file, xpath: selectedButton(),
            attribute: byId('profile-attribute').value, attributeValue: byId('profile-value').value },
          function (text) { status(text); refresh(); });
  };

  byId('profile-remove').onclick = function () {
    query({ funcname: 'modifyRemoveProfile', filePath: file, xpath: selectedButton() },
          function (text) { status(text); refresh(); });
  };

  byId('profile-add').onclick = function () {
    var id = byId('profile-new-id').value.replace(/;/g, '');
    var name = byId('profile-new-name').value.replace(/;/g, '');
    var code = byId('profile-new-code').value.replace(/;/g, '');
    query({ funcname: 'modifyAddProfile', filePath: file, xpath: current + '/buttons',
            addNodeName: 'button', attribute: 'id;name;code',
            attributeValue: [id || '?', name || '-', code || '0x00'].join(';') },
          function (text) { status(text); refresh(); });
  };

  byId('profile-save').onclick = function () {
    query({ funcname: 'savexml' }, status);
  };

  byId('profile-export').onclick = function () {
    query({ funcname: 'saveFileDialog' }, function (path) {
      query({ funcname: 'saveXmlAs', srcFilePath: file, desFilePath: path, xpath: modes },
            function (text) { status(text + ': ' + path); });
    });
  };

  byId('profile-import').onclick = function () {
    query({ funcname: 'openFileDialog' }, function (path) {
      query({ funcname: 'modifyReplaceProfileEx', srcFilePath: path, desFilePath: file,
              srcXpath: '', desXpath: modes },
            function (text) { status(text + ': ' + path); refresh(); });
    });
  };

  refresh();
})();
