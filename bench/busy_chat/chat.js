// A busy chat client: a WebSocket to its server, every message rendered into a long list and kept
// in IndexedDB, now and then a notification and a short sound, and the unread count while the
// window is not focused. It answers each message with an acknowledgement, as chat clients do, and
// the server's "state" question with what the list shows.
'use strict';

const stream = document.querySelector('meta[name="stream"]').content;
const list = document.getElementById('messages');
const typing = document.getElementById('typing');
const sound = new Audio('/ping.wav');
let socket = null;
let db = null;
let unread = 0;
let typingTimer = 0;

for (const name of ['general', 'random', 'releases', 'design', 'support', 'ops', 'music',
  'books', 'kitchen', 'travel', 'games', 'photos', 'jobs', 'events', 'help', 'news']) {
  const item = document.createElement('li');
  item.textContent = '# ' + name;
  if (name.length % 3 === 0) item.className = 'unread';
  document.getElementById('rooms').append(item);
}

function openStore() {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open('chat', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('messages', {keyPath: 'id'});
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
}

function store(message) {
  return new Promise((resolve) => {
    const tx = db.transaction('messages', 'readwrite');
    tx.objectStore('messages').put(message);
    tx.oncomplete = () => resolve(true);
    tx.onerror = tx.onabort = () => resolve(false);
  });
}

function escape(text) {
  return text.replace(/[&<>"]/g, (c) => ({'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;'})[c]);
}

// The small Markdown that chat messages use: code blocks, inline code, bold, italics, links.
function format(text) {
  return escape(text)
    .replace(/```([\s\S]*?)```/g, '<pre>$1</pre>')
    .replace(/`([^`]+)`/g, '<code>$1</code>')
    .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>')
    .replace(/_([^_]+)_/g, '<em>$1</em>')
    .replace(/(https:\/\/[^\s<]+)/g, '<a href="$1" target="_blank" rel="noopener">$1</a>')
    .replace(/\n/g, '<br>');
}

function render(message, fresh) {
  const item = document.createElement('li');
  item.className = fresh ? 'msg fresh' : 'msg';
  item.dataset.id = message.id;
  const time = new Date(message.time).toLocaleTimeString([], {hour: '2-digit', minute: '2-digit'});
  item.innerHTML = `<img class="avatar" alt="" src="/avatar/${message.avatar}.svg">
    <div><header><b>${escape(message.from)}</b><time>${time}</time></header>
    <p>${format(message.text)}</p>${message.reactions ?
    `<div class="reactions">${message.reactions.map((r) => `<span>${r}</span>`).join('')}</div>` :
    ''}</div>`;
  return item;
}

function following() {
  return list.scrollHeight - list.scrollTop - list.clientHeight < 48;
}

function add(messages, fresh) {
  const stick = following();
  for (const m of messages) list.append(render(m, fresh));
  if (stick) list.scrollTop = list.scrollHeight;
}

// The first and last message at least partly in the list's view.
function inView() {
  const box = list.getBoundingClientRect();
  let first = null;
  let last = null;
  for (const item of list.children) {
    const r = item.getBoundingClientRect();
    if (r.bottom <= box.top || r.top >= box.bottom) continue;
    first ??= Number(item.dataset.id);
    last = Number(item.dataset.id);
  }
  return {first, last};
}

function send(obj) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(obj));
}

async function receive(message) {
  typing.hidden = true;
  add([message], true);
  const stored = await store(message);
  if (message.notify && 'Notification' in window && Notification.permission === 'granted')
    new Notification(message.from, {body: message.text.slice(0, 120), tag: 'general'});
  if (message.sound) {
    sound.currentTime = 0;
    sound.play().catch(() => {});
  }
  if (!document.hasFocus()) {
    unread += 1;
    if (navigator.setAppBadge) navigator.setAppBadge(unread).catch(() => {});
  }
  send({type: 'ack', id: message.id, stored, following: following(),
    visible: document.visibilityState === 'visible'});
}

function showTyping(from) {
  document.getElementById('typist').textContent = from;
  typing.hidden = false;
  clearTimeout(typingTimer);
  typingTimer = setTimeout(() => { typing.hidden = true; }, 3000);
}

function connect() {
  socket = new WebSocket(stream);
  socket.onopen = () => send({type: 'hello',
    notifications: 'Notification' in window ? Notification.permission : 'none'});
  socket.onmessage = (event) => {
    const data = JSON.parse(event.data);
    if (data.type === 'history') add(data.messages, false);
    else if (data.type === 'message') receive(data.message);
    else if (data.type === 'typing') showTyping(data.from);
    else if (data.type === 'state')
      send({type: 'state', count: list.children.length, following: following(),
        animations: document.getAnimations().length, ...inView()});
  };
  socket.onclose = () => setTimeout(connect, 1000);
}

window.addEventListener('focus', () => {
  unread = 0;
  if (navigator.clearAppBadge) navigator.clearAppBadge().catch(() => {});
});

(async () => {
  db = await openStore();
  // Chat clients ask at connect, without a gesture.
  if ('Notification' in window && Notification.permission === 'default')
    await Notification.requestPermission().catch(() => {});
  connect();
})();
