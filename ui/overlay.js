// Shared by the recording popup and the selection heads-up window: the
// favourite translation languages of the settings, and the translate button
// with its menu of them.
'use strict';

const LANG_NAMES = {
  en: 'English', de: 'German', fr: 'French', es: 'Spanish', it: 'Italian', pt: 'Portuguese', nl: 'Dutch',
  pl: 'Polish', ru: 'Russian', ja: 'Japanese', zh: 'Chinese', ko: 'Korean', ar: 'Arabic', tr: 'Turkish',
  sv: 'Swedish', da: 'Danish', no: 'Norwegian', fi: 'Finnish',
};
const GLOBE = '<svg viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.4"><circle cx="8" cy="8" r="6.2"/><path d="M1.8 8h12.4M8 1.8c1.8 1.8 2.6 3.9 2.6 6.2S9.8 12.4 8 14.2C6.2 12.4 5.4 10.3 5.4 8S6.2 3.6 8 1.8z"/></svg>';

const langName = (code) => {
  const key = String(code).toLowerCase();
  return Object.prototype.hasOwnProperty.call(LANG_NAMES, key) ? LANG_NAMES[key] : String(code).toUpperCase();
};

// The first three of the settings' translate languages, lower case; the
// single target language when the list is empty; ['en'] when the settings
// cannot be read.
async function favouriteLanguages(bridge) {
  try {
    const config = await bridge.invoke('cmd_get_config', {});
    let list = Array.isArray(config.translate_languages) && config.translate_languages.length > 0
      ? config.translate_languages
      : [config.translate_target_language || 'en'];
    return list.slice(0, 3).map((c) => String(c == null ? '' : c).toLowerCase() || 'en');
  } catch (err) {
    return ['en'];
  }
}

// Fills `box` with the translate button (globe and `label`) and, with two or
// more favourites, a menu of them. A pick from the menu calls onPick with
// the language code, or with null for the "Off" entry (withOff).
function renderTranslateControls(box, { label, armed, favourites, withOff, onClick, onPick }) {
  box.textContent = '';
  const pill = document.createElement('button');
  pill.id = 'xlate-pill';
  pill.className = armed ? 'armed' : '';
  pill.innerHTML = GLOBE;
  const text = document.createElement('span');
  text.className = 'label';
  text.textContent = label;
  pill.appendChild(text);
  pill.addEventListener('click', onClick);
  box.appendChild(pill);
  if (favourites.length >= 2) {
    const chev = document.createElement('span');
    chev.className = 'chev';
    chev.textContent = '▾';
    const select = document.createElement('select');
    select.id = 'xlate-select';
    select.add(new Option('', ''));
    for (const code of favourites) select.add(new Option(langName(code), code));
    if (withOff) select.add(new Option('Off', '__off'));
    select.value = '';
    select.addEventListener('change', () => {
      const value = select.value;
      select.value = '';
      if (value === '') return;
      onPick(value === '__off' ? null : value);
    });
    chev.appendChild(select);
    box.appendChild(chev);
  }
}
