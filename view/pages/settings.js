// The page section for settings, popup, macro page and firmware.
(function () {
  'use strict';

  var section = document.getElementById('settings-section');
  section.innerHTML =
    '<h2>Settings</h2>' +
    '<div><label><input type="checkbox" id="autostart"> Start with the desktop session</label></div>' +
    '<div><label>Configuration shortcut <input id="showConf" size="14"></label> ' +
    '<span id="showConf-state"></span></div>' +
    '<div><label>Test tool shortcut <input id="testTool" size="14"></label> ' +
    '<span id="testTool-state"></span></div>' +
    '<div><label>Close button <select id="closeFunc">' +
    '<option value="closeapp">quits Varnok</option>' +
    '<option value="0">hides Varnok in the tray</option></select></label></div>' +
    '<div><button id="open-popup">Open a page window</button> ' +
    '<button id="open-macro">Record a macro</button></div>' +
    '<div><label>Firmware <input id="firmware" value="sample" size="12"></label> ' +
    '<button id="write-firmware">Write firmware to the gamepad</button></div>';

  var query = window.varnok.query;
  var log = window.varnok.log;

  // A shortcut setting is its key, a comma and one character: U+0001 registered, U+0000 not.
  function showShortcut(key, value) {
    var comma = value.lastIndexOf(',');
    document.getElementById(key).value = comma >= 0 ? value.substring(0, comma) : value;
    showRegistration(key, comma >= 0 ? value.substring(comma + 1) : '');
  }

  function showRegistration(key, character) {
    document.getElementById(key + '-state').textContent =
      character === '\u0001' ? 'registered' : 'not registered';
  }

  function loadSettings() {
    query({ funcname: 'getConf' }, function (text) {
      var settings = {};
      try { settings = JSON.parse(text)[0] || {}; } catch (e) { settings = {}; }
      document.getElementById('autostart').checked = settings.autoStart === 'true';
      if ('showConf' in settings)
        showShortcut('showConf', settings.showConf);
      if ('testTool' in settings)
        showShortcut('testTool', settings.testTool);
      document.getElementById('closeFunc').value =
        settings.closeFunc === 'closeapp' ? 'closeapp' : '0';
    });
  }

  function setConf(key, value, onSuccess) {
    query({ funcname: 'setConf', confKey: key, confValue: value }, onSuccess || function (answer) {
      log('setConf ' + key + ': ' + answer);
    });
  }

  document.getElementById('autostart').onchange = function (event) {
    setConf('autoStart', event.target.checked ? 'true' : 'false');
  };
  ['showConf', 'testTool'].forEach(function (key) {
    document.getElementById(key).onchange = function (event) {
      setConf(key, event.target.value, function (character) { showRegistration(key, character); });
    };
  });
  document.getElementById('closeFunc').onchange = function (event) {
    setConf('closeFunc', event.target.value);
  };

  document.getElementById('open-popup').onclick = function () {
    query({ funcname: 'openView', relativeUrl: '/view/popup.html', size: '420,260' });
  };
  // The address the recorder sends keyboard items to.
  document.getElementById('open-macro').onclick = function () {
    query({ funcname: 'openView', relativeUrl: '/view/macro.html?undefined, top', size: '520,420' });
  };

  // Varnok copies the image, starts Update and quits.
  document.getElementById('write-firmware').onclick = function () {
    query({ funcname: 'getDevicesList' }, function (text) {
      var devices = [];
      try { devices = JSON.parse(text); } catch (e) { devices = []; }
      if (!Array.isArray(devices))
        devices = devices && typeof devices === 'object'
          ? Object.keys(devices).map(function (k) { return devices[k]; }) : [];
      var device = devices[0] || {};
      query({
        funcname: 'ExecuteUpdateFirmware',
        FilePath: document.getElementById('firmware').value,
        HardwareID: device.HardwareID || '',
        DevicePath: device.DevicePath || ''
      });
    });
  };

  if (typeof window.setMessageCallback === 'function') {
    window.setMessageCallback('onBrowserMsg', function (args) {
      log('message from a page window: ' + args[0]);
      return true;
    });
  }

  loadSettings();
})();
