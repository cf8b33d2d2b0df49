// Appended to a corpus page when its reference boxes are made: once the fonts are in, records
// the border box of the first element of every id in document coordinates, rounded to two decimals.
document.fonts.ready.then(() => {
    const boxes = {};
    for (const element of document.querySelectorAll('[id]')) {
        if (element.id in boxes)
            continue;
        const r = element.getBoundingClientRect();
        boxes[element.id] = [r.x + scrollX, r.y + scrollY, r.width, r.height].map(v => Math.round(v * 100) / 100);
    }
    document.documentElement.setAttribute('data-reference-boxes', JSON.stringify(boxes));
});
