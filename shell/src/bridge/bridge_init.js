// Injected at document start into the top frame of the window, called with the shell's secret for
// this window (only this script has it: messages without it, from frames, are refused). It gives
// the page one global, window.__selkwarden, with:
//   invoke(name, args) -> Promise: resolves with the command's JSON result, rejects with its
//                         error text (a plain string). args is one JSON-serialisable object
//                         (default {}), or an ArrayBuffer / typed array sent as raw bytes.
//   Channel            -> new Channel(onmessage): pass it inside args; it travels as
//                         "__CHANNEL__:<id>" and onmessage(value) receives each event in order.
// Nothing here is evaluated from native text: each call travels as an object of four strings,
// {token, cmd, payload, data}, data being the arguments' JSON text or their base64; the shell
// reads each string whole (a NUL stays in it, a lone surrogate is refused) and answers each call
// with [ok, text], text being the JSON result or the error text.
(token) => {
  'use strict';
  if (window.__selkwarden) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.selkwarden;
  const channels = new Map();
  let nextChannelId = 1;

  class Channel {
    #id;
    constructor(onmessage) {
      this.#id = nextChannelId++;
      this.onmessage = typeof onmessage === 'function' ? onmessage : () => {};
      channels.set(this.#id, this);
    }
    get id() {
      return this.#id;
    }
    toJSON() {
      return '__CHANNEL__:' + this.#id;
    }
  }

  function bytesToBase64(view) {
    let binary = '';
    for (let i = 0; i < view.length; i += 0x8000)
      binary += String.fromCharCode.apply(null, view.subarray(i, i + 0x8000));
    return btoa(binary);
  }

  function encode(name, args) {
    let message;
    if (args instanceof ArrayBuffer) {
      message = { token, cmd: name, payload: 'bytes', data: bytesToBase64(new Uint8Array(args)) };
    } else if (ArrayBuffer.isView(args)) {
      const bytes = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      message = { token, cmd: name, payload: 'bytes', data: bytesToBase64(bytes) };
    } else {
      const text = JSON.stringify(args === undefined ? {} : args);
      message = { token, cmd: name, payload: 'json', data: text === undefined ? 'null' : text };
    }
    return message;
  }

  async function invoke(name, args) {
    if (!port) throw 'command bridge unavailable';
    let message;
    try {
      message = encode(String(name), args);
    } catch (e) {
      throw 'invalid arguments: ' + (e && e.message ? e.message : String(e));
    }
    let answer;
    try {
      answer = await port.postMessage(message);
    } catch (e) {
      throw e && typeof e.message === 'string' ? e.message : String(e);
    }
    if (!Array.isArray(answer) || answer.length !== 2) throw 'malformed answer';
    const [ok, text] = answer;
    if (!ok) throw text;
    return JSON.parse(text);
  }

  // Called by the shell with the channel id and the event's JSON text.
  function deliver(id, text) {
    const channel = channels.get(id);
    if (!channel) return;
    let value;
    try {
      value = JSON.parse(text);
    } catch (e) {
      return;
    }
    channel.onmessage(value);
  }

  Object.defineProperty(window, '__selkwarden', {
    value: Object.freeze({ invoke, Channel, __deliver: deliver }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
};
