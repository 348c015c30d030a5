-- A few rows to look at on a new installation.
INSERT INTO nodebank.tree (id, IdParent, Name, `Index`) VALUES
    (1, -1, 'Projects', 0),
    (2, 1, 'nodebank', 3),
    (3, 2, 'Design notes', 4),
    (4, 2, 'Release checklist', 5),
    (5, -1, 'Документы', 0),
    (6, 5, 'Отчёт за год', 7),
    (7, 5, 'Письма', 8),
    (8, 7, 'Входящие', 9),
    (9, -1, 'Ideas 💡', 0);
