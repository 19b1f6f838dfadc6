'use strict';
// Plays a published presentation: the slide shown is the last one whose time stamp the audio has
// passed; a thumbnail seeks the audio to its slide. While the presentation is streamed, or while
// its upload is not complete, the description is asked for again every second, so that new slides
// appear as they arrive.
(function () {
  const id = document.body.dataset.presentation;
  const POLL_MS = 1000;
  const el = (name) => document.getElementById(name);
  const slideImage = el('slide');
  const audio = el('audio');
  const strip = el('thumbnails');
  const message = el('message');
  let shown = null;
  let slides = [];
  let followNewest = true;
  let description = null;

  function clock(seconds) {
    const s = Math.max(0, Math.floor(seconds));
    const h = Math.floor(s / 3600);
    const mm = String(Math.floor((s % 3600) / 60)).padStart(h ? 2 : 1, '0');
    const ss = String(s % 60).padStart(2, '0');
    return (h ? h + ':' : '') + mm + ':' + ss;
  }

  function show(index) {
    if (index < 0 || index >= slides.length) return;
    const slide = slides[index];
    if (shown !== slide.number) {
      shown = slide.number;
      slideImage.src = slide.src;
      slideImage.alt = 'Slide ' + slide.number;
      slideImage.dataset.number = String(slide.number);
      for (const thumb of strip.children) thumb.classList.toggle('current', thumb.dataset.number === String(slide.number));
      // Keeps the current thumbnail in the strip's view, without scrolling the page.
      const current = strip.querySelector('.current');
      if (current && (current.offsetLeft < strip.scrollLeft || current.offsetLeft + current.offsetWidth > strip.scrollLeft + strip.clientWidth)) {
        strip.scrollLeft = current.offsetLeft - (strip.clientWidth - current.offsetWidth) / 2;
      }
    }
    const time = audio.hidden ? slide.at : audio.currentTime;
    el('position').textContent = 'Slide ' + (index + 1) + ' of ' + slides.length +
      (audio.hidden ? '' : ' · ' + clock(time) + ' / ' + clock(description.duration));
  }

  // The slide on screen at a time of the audio (before the first time stamp: the first slide).
  function indexAt(seconds) {
    let index = 0;
    for (let i = 0; i < slides.length; i++) {
      if (slides[i].at <= seconds + 1e-3) index = i;
    }
    return index;
  }

  function addThumbnail(slide) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'thumb';
    button.dataset.number = String(slide.number);
    button.dataset.at = String(slide.at);
    button.title = 'Slide ' + slide.number;
    const picture = document.createElement('img');
    picture.loading = 'lazy';
    picture.alt = 'Slide ' + slide.number;
    picture.src = slide.src;
    const label = document.createElement('span');
    label.textContent = slide.number + ' · ' + clock(slide.at);
    button.append(picture, label);
    button.addEventListener('click', () => {
      const index = slides.findIndex((s) => s.number === slide.number);
      if (!audio.hidden) {
        audio.currentTime = slide.at;
      } else {
        followNewest = index === slides.length - 1;
      }
      show(index);
    });
    strip.append(button);
  }

  function render(next) {
    const first = description === null;
    const reload = first || next.audio !== description.audio || next.duration !== description.duration;
    description = next;
    document.title = next.title + ' · Vellumcast';
    el('title').textContent = next.title;
    el('when').textContent = next.recorded_at ? 'Recorded ' + next.recorded_at.replace('T', ' ') : '';
    el('live').hidden = !next.live;
    if (reload) {
      slides = [];
      strip.textContent = '';
      shown = null;
      if (next.audio) {
        audio.hidden = false;
        audio.src = next.audio;
      } else {
        audio.hidden = true;
        audio.removeAttribute('src');
      }
    }
    for (const slide of next.slides.slice(slides.length)) {
      slides.push(slide);
      addThumbnail(slide);
    }
    if (!next.ready) message.textContent = 'This presentation is still being uploaded.';
    else if (!slides.length) message.textContent = next.live ? 'Waiting for the first slide…' : 'This presentation has no slides.';
    else message.textContent = '';
    if (!slides.length) return;
    if (!audio.hidden) show(indexAt(audio.currentTime));
    else if (followNewest || shown === null) show(slides.length - 1);
    else show(slides.findIndex((s) => s.number === shown));
  }

  async function load() {
    let next = null;
    try {
      const reply = await fetch('/' + id + '/watch.json', { cache: 'no-store' });
      if (reply.ok) next = await reply.json();
      else if (reply.status === 404) message.textContent = 'This presentation is no longer available.';
    } catch (e) {
      // The service is out of reach for a moment: the next poll tries again.
    }
    if (next) render(next);
    if (!next || next.live || !next.ready) setTimeout(load, POLL_MS);
    // A stream that has ended: its upload brings the audio.
    else if (!next.audio) setTimeout(load, 5 * POLL_MS);
  }

  for (const event of ['timeupdate', 'seeked', 'seeking', 'loadedmetadata']) {
    audio.addEventListener(event, () => { if (slides.length) show(indexAt(audio.currentTime)); });
  }
  load();
})();
