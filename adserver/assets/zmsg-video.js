// The native player seen from a page that plays a clip in it, inlined by the
// server where a page's script asks for it (after the outbox). `send` sends
// one message, `state` is the page's record (its "commands" and "events"),
// `playbackState` the state the page first reports, and `onCanPlay` runs
// after each "canplaythrough" has been reported. The publisher's commands
// ("pubVideoCmd") become "video" messages; what the player reports
// ("onVideoEvent") goes back to the SDK as "videoMeta".
const zmsgVideo = ({ send, state, playbackState, onCanPlay }) => {
  const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
  const meta = { playbackState, muted: false };
  const report = (changes) => {
    Object.assign(meta, changes);
    const parameters = {};
    for (const [key, value] of Object.entries(meta)) parameters[key] = String(value);
    send('videoMeta', parameters);
  };
  const onCommand = (parameters) => {
    state.commands.push(parameters);
    const action = isObject(parameters) ? parameters.action : undefined;
    if (action === 'play' || action === 'pause') send('video', { action });
    if (action === 'mute' || action === 'unmute') {
      send('video', { action: 'muted', muted: action === 'mute' ? 'true' : 'false' });
      report({ muted: action === 'mute' });
    }
    if (action === 'initialState') {
      const muted = parameters.muteStart === '1';
      send('video', { action: 'muted', muted: muted ? 'true' : 'false' });
      report({ muted });
    }
  };
  const onVideoEvent = (parameters) => {
    state.events.push(parameters);
    const event = isObject(parameters) ? parameters.event : undefined;
    if (event === 'canplaythrough') {
      const changes = { duration: Number(parameters.duration) || 0 };
      const width = Number(parameters.videoWidth);
      const height = Number(parameters.videoHeight);
      if (width > 0 && height > 0) changes.aspectRatio = width / height;
      report(changes);
      onCanPlay();
    }
    if (event === 'play') report({ playbackState: 2 });
    if (event === 'pause') report({ playbackState: 3 });
    if (event === 'ended') report({ playbackState: 4 });
    if (event === 'timeupdate') meta.currentTime = Number(parameters.time) || 0;
  };
  return Object.freeze({ meta, report, onCommand, onVideoEvent });
};
