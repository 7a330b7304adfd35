// Fetches the colour of the page from a file of the same folder, then paints the page with it.
window.addEventListener('load', function () {
    fetch('data.json').then(function (answer) { return answer.json(); }).then(function (data) {
        document.body.style.background = data.colour;
        document.getElementById('state').textContent = 'painted';
        document.title = 'painted ' + data.colour;
    }).catch(function (error) {
        document.title = 'failed ' + error;
    });
});
