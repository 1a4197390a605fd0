// The event-log script: the SDK hands it commands (event records, beacons)
// through ZORO_Chronicle, and it uploads them, in order, as JSON batches
// {"seq": n, "commands": [...]} POSTed to the event-log endpoint, one upload
// at a time. In a script context the SDK gives it a network function through
// ZORO_ChronicleInit ({"netIOFn": fn}); in a page it uses XMLHttpRequest.
// A failed upload is dropped, and at most MAX_QUEUED commands wait, so the
// script's memory stays bounded whatever the endpoint does.
(function (global) {
  "use strict";
  var UPLOAD_URL = "{{UPLOAD_URL}}";
  var MAX_BATCH = 50;
  var MAX_QUEUED = 1000;
  var queue = [];
  var uploading = false;
  var sequence = 0;
  var netIO = null;

  function upload(body, done) {
    if (netIO) {
      netIO({url: UPLOAD_URL, body: body, body_type: "string", request_type: "POST",
             request_headers: {"Content-Type": "application/json"}}, done, done);
      return;
    }
    var request = new XMLHttpRequest();
    request.open("POST", UPLOAD_URL, true);
    request.setRequestHeader("Content-Type", "application/json");
    request.onloadend = done;
    request.send(body);
  }

  function flush() {
    if (uploading || queue.length === 0) return;
    uploading = true;
    sequence += 1;
    var body = JSON.stringify({seq: sequence, commands: queue.splice(0, MAX_BATCH)});
    upload(body, function () {
      uploading = false;
      flush();
    });
  }

  global.ZORO_ChronicleInit = function (options) {
    netIO = options && typeof options.netIOFn === "function" ? options.netIOFn : null;
  };

  global.ZORO_Chronicle = function (commands) {
    if (!Array.isArray(commands)) return;
    for (var i = 0; i < commands.length && queue.length < MAX_QUEUED; i++) queue.push(commands[i]);
    flush();
  };
})(this);
