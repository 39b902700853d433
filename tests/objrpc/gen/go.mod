module zvgobgen

go 1.19
