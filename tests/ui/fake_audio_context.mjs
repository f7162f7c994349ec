// A mock of the browser's AudioContext: Node has no Web Audio. It keeps the clock in the
// test's hands and records what the player schedules; `finish(source)` plays a source to its
// end, as the audio thread would, by calling the end handler still set on it; `change(state)`
// is the system changing the context's state. `resumeFails` and `buffersFail` make those calls
// fail as a broken output's would.
export class FakeAudioContext {
  constructor({state = 'running'} = {}) {
    this.state = state;
    this.currentTime = 0;
    this.sampleRate = 24000;
    this.destination = {name: 'destination'};
    this.sources = [];  // every source ever made, in order
    this.resumes = 0;
    this.closed = false;
    this.onstatechange = null;
    this.resumeFails = false;
    this.buffersFail = false;
  }

  change(state) {
    if (state === this.state) return;
    this.state = state;
    this.onstatechange?.({target: this});
  }

  resume() {
    this.resumes++;
    if (this.resumeFails) return Promise.reject(new Error('InvalidStateError'));
    this.change('running');
    return Promise.resolve();
  }

  suspend() {
    this.suspends = (this.suspends ?? 0) + 1;
    this.change('suspended');
    return Promise.resolve();
  }

  close() {
    this.closed = true;
    this.change('closed');
    return Promise.resolve();
  }

  createAnalyser() {
    return {
      context: this,
      fftSize: 2048,
      smoothingTimeConstant: 0.8,
      connect: (to) => (this.analyserOutput = to)
    };
  }

  createBuffer(channels, length, rate) {
    if (this.buffersFail) throw new Error('NotSupportedError');
    const data = Array.from({length: channels}, () => new Float32Array(length));
    return {length, sampleRate: rate, duration: length / rate, getChannelData: (c) => data[c]};
  }

  createBufferSource() {
    const source = {
      buffer: null,
      output: null,
      startedAt: null,
      stopped: false,
      onended: null,
      connect: (to) => (source.output = to),
      start: (when) => (source.startedAt = when),
      stop: () => {
        if (source.startedAt === null) throw new Error('InvalidStateError');
        source.stopped = true;
      },
    };
    this.sources.push(source);
    return source;
  }

  finish(source) {
    source.onended?.({target: source});
  }
}
